/*
 * Lists the LIRC devices found in a class directory, and opens one device after checking its file
 * type and features. The listing yields bare numbers; callers build a device path from each and
 * hand it to the opener, which either returns a descriptor the caller owns or fills in the error.
 */
#include "lirc_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/lirc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

int lircDeviceNumbers(const char* classDir, int (&numbers)[MOST_LIRC_DEVICES]) {
    DIR* dir = opendir(classDir);
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        unsigned int n;
        char end;
        // The `%c` must find nothing: "lirc0" gives one conversion and is taken, "lirc0x" gives
        // two and is skipped.
        if (count < MOST_LIRC_DEVICES && std::sscanf(entry->d_name, "lirc%u%c", &n, &end) == 1 &&
            n <= 9999)
            numbers[count++] = static_cast<int>(n);
    }
    closedir(dir);
    // `readdir` promises no order, and scans rely on the lowest number coming first.
    std::sort(numbers, numbers + count);
    return count;
}

int lircOpenDevice(const char* path, int flags, uint32_t needed, const char* what,
                   uint32_t& features, Error& error) {
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        failWithCode(error, ERROR_CANNOT_OPEN, "can't open LIRC device %s: %s.\n", path,
                     std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        failWith(error, "LIRC device %s: can't examine it: %s.\n", path, std::strerror(errno));
    else if (!S_ISCHR(st.st_mode))
        failWith(error, "LIRC device %s: not a character device.\n", path);
    else if (ioctl(fd, LIRC_GET_FEATURES, &features) != 0)
        failWith(error, "LIRC device %s: not a LIRC device: %s.\n", path, std::strerror(errno));
    else if ((features & needed) != needed)
        failWith(error, "LIRC device %s: cannot %s.\n", path, what);
    else
        return fd;
    // Every failed check ends here. The error text was built before `close`, which could change
    // `errno`.
    close(fd);
    return -1;
}
