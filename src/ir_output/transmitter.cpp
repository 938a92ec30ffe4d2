// Chooses the transmitter: the kernel's LIRC device where there is one that
// can send, else pigpio on the GPIO pin.
#include "transmitter.h"

#include <linux/lirc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lirc_devices.h"
#include "lirc_transmitter.h"
#include "pigpio_transmitter.h"

namespace {

// The first LIRC device that can send. One that cannot be opened is passed
// over like a receiver, but remembered: it may be the transmitter, and a
// pigpio failure would then give the wrong cause alone.
bool scanForSender(Transmitter& t, const TransmitterSetup& setup) {
    int numbers[MOST_LIRC_DEVICES];
    const int count = lircDeviceNumbers(setup.lircClassDir, numbers);
    for (int i = 0; i < count; ++i) {
        std::snprintf(t.path, sizeof t.path, "%s/lirc%d", setup.deviceDir, numbers[i]);
        // Each device gets an error of its own, so a failed probe never reaches transmitterOpen's
        // caller.
        Error error;
        t.fd = lircOpenSender(t.path, t.features, error);
        if (t.fd >= 0) return true;
        // Only the first device that could not be opened is kept; any other failure, such as a
        // receiver that cannot send, leaves `skipped` as it was.
        if (t.skipped[0] == '\0' && error.code == ERROR_CANNOT_OPEN)
            std::snprintf(t.skipped, sizeof t.skipped, "%s", error.text);
    }
    // Each try wrote its path here, so without this the last device tried would still be named
    // once pigpio is chosen.
    t.path[0] = '\0';
    return false;
}

void warnAboutFixedCarrier(Transmitter& t) {
    // Needs the features that lircOpenSender filled in. The device stays usable: the open succeeds
    // and the caller finds the line in `warning`.
    if ((t.features & LIRC_CAN_SET_SEND_CARRIER) == 0)
        std::snprintf(t.warning, sizeof t.warning,
                      "LIRC device %s: warning: cannot set the carrier; it sends at its own.\n",
                      t.path);
}

bool sendLirc(Transmitter& t, const IrSignal& signal, Error& error) {
    return lircSend(t.fd, t.path, t.features, signal, error);
}

bool sendPigpio(Transmitter& t, const IrSignal& signal, Error& error) {
    return pigpioSend(t.gpio, signal, error);
}

void nameLirc(const Transmitter& t, char* text, size_t size) {
    std::snprintf(text, size, "%s", t.path);
}

void namePigpio(const Transmitter& t, char* text, size_t size) {
    std::snprintf(text, size, "%s GPIO %u", pigpioLayerName(), t.gpio);
}

// The context goes unused, and is null in the row below, because the pulse count follows from the
// part alone.
bool fitsPigpio(const void*, const IrSignal& part) { return pigpioWaveFits(part); }

}  // namespace

const TransmitterRow LIRC_TRANSMITTER = {
    {LIRC_MAX_TOTAL_US, LIRC_MAX_DURATIONS, LONGEST_DURATION_US, nullptr, nullptr},
    sendLirc,
    nameLirc};

// A wave's limit is its pulses, which its carrier and its marks decide.
const TransmitterRow PIGPIO_TRANSMITTER = {
    {PIGPIO_LONGEST_WAVE_US, PIGPIO_MAX_PULSES, LONGEST_DURATION_US, fitsPigpio, nullptr},
    sendPigpio,
    namePigpio};

TransmitterSetup transmitterSetup(const char* lircDevice, uint32_t gpio) {
    return {lircDevice, gpio, "/sys/class/lirc", "/dev"};
}

bool transmitterOpen(Transmitter& t, const TransmitterSetup& setup, Error& error) {
    // Starts from the closed state, so after a failure below `row` is still null and
    // transmitterSend refuses. A transmitter already open must be closed first: its descriptor is
    // overwritten here, not closed.
    t = {nullptr, -1, 0, setup.gpio, "", "", ""};
    if (!lircChoiceValid(setup.lircDevice))
        return failWith(error, "can't open LIRC device %s: not a device's full path.\n",
                        setup.lircDevice);
    const bool scan = std::strcmp(setup.lircDevice, "auto") == 0;
    // A device path is opened directly; "none" skips the scan through the short-circuit below, and
    // "auto" reaches pigpio only when the scan finds no sender.
    if (!scan && std::strcmp(setup.lircDevice, "none") != 0) {
        std::snprintf(t.path, sizeof t.path, "%s", setup.lircDevice);
        t.fd = lircOpenSender(t.path, t.features, error);
        if (t.fd < 0) return false;
    } else if (!scan || !scanForSender(t, setup)) {
        // The pin is checked only once pigpio is chosen, so a bad one does not stop a LIRC send.
        // pigpio itself is neither loaded nor started until a signal is sent.
        if (setup.gpio > HIGHEST_GPIO)
            return failWith(error, "GPIO %u: not a pin from 0 to 31.\n", setup.gpio);
        t.row = &PIGPIO_TRANSMITTER;
        return true;
    }
    t.row = &LIRC_TRANSMITTER;
    warnAboutFixedCarrier(t);
    return true;
}

bool transmitterSend(Transmitter& t, const IrSignal& signal, Error& error) {
    if (t.row == nullptr) return failWith(error, "no transmitter is open.\n");
    return t.row->send(t, signal, error);
}

void transmitterClose(Transmitter& t) {
    // With pigpio `fd` is -1 and there is nothing to close. Resetting both fields makes a second
    // close harmless.
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
    t.row = nullptr;
}

void transmitterName(const Transmitter& t, char* text, size_t size) {
    if (t.row == nullptr)
        std::snprintf(text, size, "no transmitter");
    else
        t.row->name(t, text, size);
}
