/*
 * Opens a LIRC device for receiving, by name or by scan, configures it and reads its samples
 * without blocking. `receiverOpen` gets a descriptor and passes it through `setUp` before the
 * caller sees it; `receiverRead` then takes whatever is waiting until `receiverClose`. Success
 * from `receiverOpen` does not mean there is a device, so callers must check that `fd` is not -1
 * before they read.
 */
#include "lirc_receiver.h"

#include <fcntl.h>
#include <linux/lirc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lirc_devices.h"

namespace {

constexpr char RECEIVE[] = "receive mode2 samples";

int openReceiver(const char* path, Error& error) {
    uint32_t features = 0;
    return lircOpenDevice(path, O_RDONLY | O_NONBLOCK, LIRC_CAN_REC_MODE2, RECEIVE, features,
                          error);
}

// Mode2, the timeout, and the timeout reports that end each capture at once.
// A device that keeps its own timeout says so in the log.
bool setUp(Receiver& r, Error& error) {
    // One variable serves each ioctl in turn, as they take a pointer to the value. Only a failure
    // to set the mode is an error, since the samples would not have the expected form.
    uint32_t value = LIRC_MODE_MODE2;
    if (ioctl(r.fd, LIRC_SET_REC_MODE, &value) != 0)
        return failWith(error, "LIRC device %s: can't set mode2: %s.\n", r.path,
                        std::strerror(errno));
    value = RECEIVE_TIMEOUT_US;
    // Three outcomes: the device takes our timeout; it refuses but tells its own, which is then
    // recorded with a warning; or it tells nothing usable and 80000 us is assumed.
    if (ioctl(r.fd, LIRC_SET_REC_TIMEOUT, &value) == 0) {
        r.timeoutUs = RECEIVE_TIMEOUT_US;
    } else if (ioctl(r.fd, LIRC_GET_REC_TIMEOUT, &value) == 0 && value > 0) {
        r.timeoutUs = value;
        std::snprintf(r.warning, sizeof r.warning,
                      "LIRC device %s: keeps its receive timeout of %u us.\n", r.path, value);
    } else {
        r.timeoutUs = RECEIVE_TIMEOUT_US;
    }
    value = 1;
    // The result is ignored on purpose: a device without timeout reports is still used.
    ioctl(r.fd, LIRC_SET_REC_TIMEOUT_REPORTS, &value);
    return true;
}

bool scan(Receiver& r, const ReceiverSetup& setup) {
    int numbers[MOST_LIRC_DEVICES];
    const int count = lircDeviceNumbers(setup.lircClassDir, numbers);
    // The loop stops at the first device that opens. Errors from the others are dropped, because
    // "auto" may end without a receiver.
    for (int i = 0; i < count && r.fd < 0; ++i) {
        std::snprintf(r.path, sizeof r.path, "%s/lirc%d", setup.deviceDir, numbers[i]);
        Error error;
        r.fd = openReceiver(r.path, error);
    }
    if (r.fd < 0) r.path[0] = '\0';
    return r.fd >= 0;
}

}  // namespace

ReceiverSetup receiverSetup(const char* choice) { return {choice, "/sys/class/lirc", "/dev"}; }

bool receiverOpen(Receiver& r, const ReceiverSetup& setup, Error& error) {
    r = {-1, RECEIVE_TIMEOUT_US, "", ""};
    if (!lircChoiceValid(setup.choice))
        return failWith(error, "can't open LIRC receiver %s: not a device's full path.\n",
                        setup.choice);
    if (std::strcmp(setup.choice, "none") == 0) return true;
    if (std::strcmp(setup.choice, "auto") == 0) {
        if (!scan(r, setup)) return true;
    } else {
        std::snprintf(r.path, sizeof r.path, "%s", setup.choice);
        r.fd = openReceiver(r.path, error);
        if (r.fd < 0) return false;
    }
    if (setUp(r, error)) return true;
    // The descriptor is already open when `setUp` fails, so it must be closed here or it would
    // leak.
    receiverClose(r);
    return false;
}

int receiverRead(Receiver& r, uint32_t* samples, int capacity, Error& error) {
    const ssize_t n = read(r.fd, samples, static_cast<size_t>(capacity) * sizeof samples[0]);
    // `read` counts bytes: 16 bytes are 4 samples.
    if (n >= 0) return static_cast<int>(static_cast<size_t>(n) / sizeof samples[0]);
    // Nothing waiting and a read interrupted by a signal both count as no samples, so the caller
    // just polls again.
    if (errno == EAGAIN || errno == EINTR) return 0;
    failWith(error, "LIRC device %s: can't receive: %s.\n", r.path, std::strerror(errno));
    return -1;
}

void receiverClose(Receiver& r) {
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
}
