// Settings files: "mode" holds one letter and a newline, every other setting a
// signed decimal number and a newline. A file is replaced whole, through a
// temporary file renamed over it, so a crash leaves either the old value or
// the new one, never an empty file.
#include "settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elapsed.h"
#include "int_text.h"
#include "setting_defaults.h"
#include "trusted_dir.h"

#ifndef IRBEAM_SETTINGS_DIR
#error "IRBEAM_SETTINGS_DIR must name the settings directory, with a trailing slash"
#endif

namespace {

const char settingsDir[] = IRBEAM_SETTINGS_DIR;

constexpr size_t LONGEST_NAME = std::max(
    {sizeof name_of_mode, sizeof name_of_tempf, sizeof name_of_vdir, sizeof name_of_hdir,
     sizeof name_of_light, sizeof name_of_turbo, sizeof name_of_fahr, sizeof name_of_dry,
     sizeof name_of_health, sizeof name_of_airchange, sizeof name_of_tdisp, sizeof name_of_sleep});

// Sized from the directory chosen at build time, so any length fits.
constexpr size_t PATH_SIZE = sizeof settingsDir - 1 + LONGEST_NAME;

// "." + name + ".new": no setting has a name that starts with a dot.
constexpr size_t TEMP_NAME_SIZE = 1 + LONGEST_NAME + 4;

// A decimal-form file is read up to its first newline, at most 49 characters.
constexpr int LINE_SIZE = 50;

constexpr long LOCK_TIMEOUT_MS = 10000;
constexpr long LOCK_POLL_MS = 10;

// The settings directory, opened once: the lock and every file go through
// it. -1 while the directory does not exist.
int dirFd = -1;
bool renamedSinceFlush = false;
bool ownIdentity = false;  // running as root with the directory owner's file-system ids

struct Path {
    char text[PATH_SIZE];
};

Path pathOf(const char* name) {
    Path path;
    std::snprintf(path.text, sizeof path.text, "%s%s", settingsDir, name);
    return path;
}

bool isModeName(const char* name) { return std::strcmp(name, "mode") == 0; }

[[noreturn]] void fail(const char* format, const char* text) {
    std::fprintf(stderr, format, text);
    std::exit(1);
}

[[noreturn]] void failDir(const char* what, int error) {
    std::fprintf(stderr, "can't %s %s: %s.\n", what, settingsDir, std::strerror(error));
    std::exit(1);
}

void lockDir() {
    const timespec start = monotonicNow();
    const timespec poll = {0, LOCK_POLL_MS * 1000000};
    while (flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) failDir("lock", errno);
        if (usSince(start) >= LOCK_TIMEOUT_MS * 1000)
            fail("can't lock %s: other runs kept it busy for 10 seconds.\n", settingsDir);
        nanosleep(&poll, nullptr);
    }
}

// Files that a root run creates or replaces then belong to the directory's
// owner, who can go on without root.
void takeOwnersIdentity() {
    struct stat st;
    if (fstat(dirFd, &st) != 0) failDir("open", errno);
    if (st.st_uid == 0 && st.st_gid == 0) return;
    setfsgid(st.st_gid);
    setfsuid(st.st_uid);
    ownIdentity = true;
}

// Opens a setting file for reading; only a regular file will do, and the
// open never blocks (a FIFO planted under a setting's name would).
int openForReading(const char* name) {
    if (dirFd < 0) {
        errno = ENOENT;
        return -1;
    }
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    close(fd);
    errno = EINVAL;
    return -1;
}

bool exists(const char* name) {
    struct stat st;
    return dirFd >= 0 && (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT);
}

// Up to `size` - 1 bytes from the start of the file, NUL-terminated.
ssize_t readStart(int fd, char* buffer, size_t size) {
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buffer[got] = '\0';
    return static_cast<ssize_t>(got);
}

bool writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

enum WriteResult { WRITTEN, CANNOT_OPEN, CANNOT_WRITE, NO_NEW_FILES };

// The new file takes the old one's permissions; a new setting gets 0666
// less the umask from openat.
bool keepPermissions(int fd, const char* name) {
    struct stat old;
    if (fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return fchmod(fd, old.st_mode & 0777) == 0;
}

WriteResult replaceFile(const char* name, const char* text, size_t length) {
    if (dirFd < 0) return CANNOT_OPEN;
    char temp[TEMP_NAME_SIZE];
    std::snprintf(temp, sizeof temp, ".%s.new", name);
    unlinkat(dirFd, temp, 0);  // left by a run that died before its rename
    const int fd = openat(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? NO_NEW_FILES : CANNOT_OPEN;
    bool ok = writeAll(fd, text, length) && keepPermissions(fd, name) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dirFd, temp, dirFd, name) == 0) {
        renamedSinceFlush = true;
        return WRITTEN;
    }
    unlinkat(dirFd, temp, 0);
    return CANNOT_WRITE;
}

// A directory that refuses new files may still hold writable setting files;
// those can only be rewritten where they are.
WriteResult rewriteInPlace(const char* name, const char* text, size_t length) {
    const int fd =
        openat(dirFd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return CANNOT_OPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CANNOT_OPEN;
    }
    bool ok = ftruncate(fd, 0) == 0 && writeAll(fd, text, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok ? WRITTEN : CANNOT_WRITE;
}

}  // namespace

void open_settings() {
    if (dirFd >= 0) {
        // A second call starts over, so its lock must not wait for the first.
        flock(dirFd, LOCK_UN);
        close(dirFd);
    }
    char why[200];
    dirFd = geteuid() == 0 ? open_trusted_dir(settingsDir, why, sizeof why)
                           : open(settingsDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd == -2) {
        std::fprintf(stderr, "refusing the settings directory %s as root: %s.\n", settingsDir, why);
        std::exit(1);
    }
    if (dirFd < 0) {
        // A missing directory is reported by the first setting file, as it always was.
        if (errno == ENOENT) return;
        failDir("open", errno);
    }
    lockDir();  // held until the process ends
    if (geteuid() == 0) takeOwnersIdentity();
}

void finish_settings() {
    if (renamedSinceFlush && fsync(dirFd) != 0) fail("can't write %s.\n", settingsDir);
    renamedSinceFlush = false;
    if (ownIdentity) {
        setfsuid(0);
        setfsgid(0);
        ownIdentity = false;
    }
}

int get_save(char* name) {
    const Path path = pathOf(name);
    int fd = openForReading(name);
    if (fd < 0 && errno == ENOENT) {
        init_save();
        fd = openForReading(name);
    }
    if (fd < 0) fail("can't open %s for reading.\n", path.text);
    char line[LINE_SIZE];
    // A decimal file is read as fgets would: its first line, newline included.
    const ssize_t got = readStart(fd, line, isModeName(name) ? 2 : sizeof line);
    close(fd);
    if (got < 0) fail("can't read %s.\n", path.text);
    if (isModeName(name)) return got == 0 ? -1 : static_cast<unsigned char>(line[0]);
    line[std::strcspn(line, "\n")] = '\0';
    return int_from_text(line);
}

void save_val(char* name, int value) {
    char text[16];
    const int length = isModeName(name) ? std::snprintf(text, sizeof text, "%c\n", value)
                                        : std::snprintf(text, sizeof text, "%d\n", value);
    const size_t size = static_cast<size_t>(length);
    WriteResult result = replaceFile(name, text, size);
    if (result == NO_NEW_FILES) result = rewriteInPlace(name, text, size);
    if (result == CANNOT_OPEN) fail("can't open %s for writing.\n", pathOf(name).text);
    if (result == CANNOT_WRITE) fail("can't write %s.\n", pathOf(name).text);
}

void init_save() {
    for (const SettingDefault& d : settingDefaults)
        if (!exists(d.name)) save_val(d.name, d.value);
}
