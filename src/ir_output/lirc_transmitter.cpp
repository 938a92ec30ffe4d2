/*
 * Sends a signal by writing its durations to a LIRC character device in a single write.
 * lircOpenSender hands back a descriptor together with the device's feature bits; lircSend needs
 * both, since the bits decide which settings it makes before writing. It runs lircRefusal first,
 * so a refused signal reaches neither ioctl nor write. The descriptor belongs to lircSend from
 * then on and is closed whether or not the send succeeds.
 */
#include "lirc_transmitter.h"

#include <fcntl.h>
#include <linux/lirc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "held_signals.h"

namespace {

int failure(const char* path, const char* what, int error) {
    std::fprintf(stderr, "LIRC device %s: %s: %s.\n", path, what, std::strerror(error));
    return 1;
}

bool setValue(int fd, unsigned long request, uint32_t value) {
    return ioctl(fd, request, &value) == 0;
}

}  // namespace

const char* lircRefusal(const IrSignal& signal, int& sendCount) {
    // Marks sit at even indices, so an even count ends with a space: 4 durations send 3, and an
    // empty signal gives -1, which is refused as having no marks.
    sendCount = signal.count % 2 == 0 ? signal.count - 1 : signal.count;
    if (sendCount <= 0) return "no marks";
    if (sendCount > LIRC_MAX_DURATIONS) return "more than 1024 durations";
    long long total = 0;
    for (int i = 0; i < sendCount; ++i) {
        if (signal.durations[i] <= 0) return "a duration of 0 or less";
        total += signal.durations[i];
    }
    if (total > LIRC_MAX_TOTAL_US) return "longer than 500 ms";
    return nullptr;
}

int lircOpenSender(const char* path, bool report, uint32_t& features) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (report)
            std::fprintf(stderr, "can't open LIRC device %s: %s.\n", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    const char* problem = nullptr;
    // Stays 0 where no system call failed, which selects the message without an errno text;
    // otherwise errno is copied before close can change it.
    int error = 0;
    if (fstat(fd, &st) != 0) {
        problem = "can't examine it";
        error = errno;
    } else if (!S_ISCHR(st.st_mode)) {
        problem = "not a character device";
    } else if (ioctl(fd, LIRC_GET_FEATURES, &features) != 0) {
        problem = "not a LIRC device";
        error = errno;
    } else if ((features & LIRC_CAN_SEND_PULSE) == 0) {
        problem = "cannot send pulses";
    }
    if (problem == nullptr) return fd;
    close(fd);
    if (report) {
        if (error != 0)
            failure(path, problem, error);
        else
            std::fprintf(stderr, "LIRC device %s: %s.\n", path, problem);
    }
    return -1;
}

int lircSend(int fd, const char* path, uint32_t features, const IrSignal& signal) {
    int count = 0;
    const char* refusal = lircRefusal(signal, count);
    int status = 0;
    if (refusal != nullptr) {
        std::fprintf(stderr, "LIRC device %s: signal refused: %s.\n", path, refusal);
        status = 1;
    } else if ((features & LIRC_CAN_SET_SEND_CARRIER) != 0 &&
               !setValue(fd, LIRC_SET_SEND_CARRIER, static_cast<uint32_t>(signal.carrierHz))) {
        status = failure(path, "can't set the carrier", errno);
    } else if ((features & LIRC_CAN_SET_SEND_DUTY_CYCLE) != 0 &&
               !setValue(fd, LIRC_SET_SEND_DUTY_CYCLE, static_cast<uint32_t>(signal.dutyPercent))) {
        status = failure(path, "can't set the duty cycle", errno);
    } else {
        // One buffer shared by all calls, so two threads must not send at once. lircRefusal has
        // already capped count at its size and ruled out negative durations.
        static unsigned int values[LIRC_MAX_DURATIONS];
        for (int i = 0; i < count; ++i) values[i] = static_cast<unsigned int>(signal.durations[i]);
        const size_t bytes = static_cast<size_t>(count) * sizeof values[0];
        // The kernel sends the whole signal inside this write; a signal that
        // ends the run waits until it returns.
        HeldSignals held;
        holdSignals(held);
        // Never retried: a write that failed part-way may have sent light.
        const ssize_t written = write(fd, values, bytes);
        const int error = errno;
        close(fd);
        // Keeps the close at the end of the function from closing the descriptor a second time.
        fd = -1;
        if (written < 0) {
            status = failure(path, "can't send", error);
        } else if (static_cast<size_t>(written) != bytes) {
            std::fprintf(stderr, "LIRC device %s: took %zd of %zu bytes.\n", path, written, bytes);
            status = 1;
        }
        // A signal held back may end the process here, so the descriptor is closed and a failure
        // reported before it.
        releaseSignals(held);
    }
    if (fd >= 0) close(fd);
    return status;
}
