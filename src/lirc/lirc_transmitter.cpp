/*
 * Sends a signal through an open LIRC device with a single write. `lircSend` first has
 * `lircRefusal` check the signal and work out how many durations to write, then sets the carrier
 * and duty cycle, and writes last, because the settings must be in place before the light starts.
 * The feature bits it needs are those that `lircOpenSender` stored when the device was opened.
 */
#include "lirc_transmitter.h"

#include <fcntl.h>
#include <linux/lirc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lirc_devices.h"

namespace {

bool failure(Error& error, const char* path, const char* what, int cause) {
    return failWith(error, "LIRC device %s: %s: %s.\n", path, what, std::strerror(cause));
}

bool setValue(int fd, unsigned long request, uint32_t value) {
    return ioctl(fd, request, &value) == 0;
}

}  // namespace

const char* lircRefusal(const IrSignal& signal, int& sendCount) {
    // Marks sit at even indices, so an even count ends with a space: 142 durations become 141. A
    // count of 0 becomes -1 and is refused on the next line.
    sendCount = signal.count % 2 == 0 ? signal.count - 1 : signal.count;
    if (sendCount <= 0) return "no marks";
    if (sendCount > LIRC_MAX_DURATIONS) return "more than 1024 durations";
    // The common checks run on the shortened signal, so the dropped space cannot cause a refusal,
    // however long it is. The total below leaves it out too.
    const IrSignal sent = {signal.carrierHz, signal.dutyPercent, signal.durations, sendCount};
    if (const char* refusal = signalRefusal(sent)) return refusal;
    long long total = 0;
    for (int i = 0; i < sendCount; ++i) total += signal.durations[i];
    if (total > LIRC_MAX_TOTAL_US) return "longer than 500 ms";
    return nullptr;
}

int lircOpenSender(const char* path, uint32_t& features, Error& error) {
    return lircOpenDevice(path, O_RDWR, LIRC_CAN_SEND_PULSE, "send pulses", features, error);
}

bool lircSend(int fd, const char* path, uint32_t features, const IrSignal& signal, Error& error) {
    int count = 0;
    if (const char* refusal = lircRefusal(signal, count))
        return failWith(error, "LIRC device %s: signal refused: %s.\n", path, refusal);
    // A device without this feature is not an error: the step is skipped and it sends at its own
    // carrier. The duty cycle is treated likewise.
    if ((features & LIRC_CAN_SET_SEND_CARRIER) != 0 &&
        !setValue(fd, LIRC_SET_SEND_CARRIER, static_cast<uint32_t>(signal.carrierHz)))
        return failure(error, path, "can't set the carrier", errno);
    if ((features & LIRC_CAN_SET_SEND_DUTY_CYCLE) != 0 &&
        !setValue(fd, LIRC_SET_SEND_DUTY_CYCLE, static_cast<uint32_t>(signal.dutyPercent)))
        return failure(error, path, "can't set the duty cycle", errno);
    unsigned int values[LIRC_MAX_DURATIONS];
    // The cast keeps each value, since `lircRefusal` has already refused durations of 0 or less.
    // It also holds `count` within the array.
    for (int i = 0; i < count; ++i) values[i] = static_cast<unsigned int>(signal.durations[i]);
    const size_t bytes = static_cast<size_t>(count) * sizeof values[0];
    // The kernel sends the whole signal before it looks at a signal that
    // ends the process, so nothing is held here. Never retried: a write that
    // failed part-way may have sent light.
    const ssize_t written = write(fd, values, bytes);
    if (written < 0) return failure(error, path, "can't send", errno);
    // A short write is reported as a failure, as the signal was not taken whole.
    if (static_cast<size_t>(written) != bytes)
        return failWith(error, "LIRC device %s: took %zd of %zu bytes.\n", path, written, bytes);
    return true;
}
