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
    // Devices are tried in ascending number, so the lowest-numbered one that can send wins. Each
    // attempt overwrites `t.path`, `t.fd` and `t.features`.
    int numbers[MOST_LIRC_DEVICES];
    const int count = lircDeviceNumbers(setup.lircClassDir, numbers);
    for (int i = 0; i < count; ++i) {
        std::snprintf(t.path, sizeof t.path, "%s/lirc%d", setup.deviceDir, numbers[i]);
        Error error;
        t.fd = lircOpenSender(t.path, t.features, error);
        if (t.fd >= 0) return true;
        // Later open failures find the text already filled, so the first one is the one reported.
        if (t.skipped[0] == '\0' && error.code == ERROR_CANNOT_OPEN)
            std::snprintf(t.skipped, sizeof t.skipped, "%s", error.text);
    }
    // The loop leaves the last path it tried; clearing it keeps `t` from naming a device that is
    // not in use.
    t.path[0] = '\0';
    return false;
}

// The feature bits come from the open, so this must follow a successful `lircOpenSender`.
void warnAboutFixedCarrier(Transmitter& t) {
    if ((t.features & LIRC_CAN_SET_SEND_CARRIER) == 0)
        std::snprintf(t.warning, sizeof t.warning,
                      "LIRC device %s: warning: cannot set the carrier; it sends at its own.\n",
                      t.path);
}

}  // namespace

TransmitterSetup transmitterSetup(const char* lircDevice, uint32_t gpio) {
    return {lircDevice, gpio, "/sys/class/lirc", "/dev"};
}

bool transmitterOpen(Transmitter& t, const TransmitterSetup& setup, Error& error) {
    // Every field is reset before any check can fail, so after an error `kind` is still closed and
    // `transmitterSend` refuses. A transmitter that is already open must be closed first, because
    // its descriptor is overwritten here.
    t = {TRANSMITTER_CLOSED, -1, 0, setup.gpio, "", "", ""};
    if (!lircChoiceValid(setup.lircDevice))
        return failWith(error, "can't open LIRC device %s: not a device's full path.\n",
                        setup.lircDevice);
    const bool scan = std::strcmp(setup.lircDevice, "auto") == 0;
    if (!scan && std::strcmp(setup.lircDevice, "none") != 0) {
        std::snprintf(t.path, sizeof t.path, "%s", setup.lircDevice);
        t.fd = lircOpenSender(t.path, t.features, error);
        if (t.fd < 0) return false;
    } else if (!scan || !scanForSender(t, setup)) {
        // Reached for "none", or for "auto" when the scan found no sender. The pin is checked only
        // here, so its value does not matter while a LIRC device is used.
        if (setup.gpio > HIGHEST_GPIO)
            return failWith(error, "GPIO %u: not a pin from 0 to 31.\n", setup.gpio);
        t.kind = TRANSMITTER_PIGPIO;
        return true;
    }
    // Both a named device and a successful scan arrive here, with `fd`, `path` and `features`
    // filled in.
    t.kind = TRANSMITTER_LIRC;
    warnAboutFixedCarrier(t);
    return true;
}

bool transmitterSend(Transmitter& t, const IrSignal& signal, Error& error) {
    switch (t.kind) {
    case TRANSMITTER_LIRC: return lircSend(t.fd, t.path, t.features, signal, error);
    case TRANSMITTER_PIGPIO: return pigpioSend(t.gpio, signal, error);
    case TRANSMITTER_CLOSED: break;
    }
    return failWith(error, "no transmitter is open.\n");
}

void transmitterClose(Transmitter& t) {
    // With pigpio `fd` is -1 and only the kind changes. Resetting `fd` keeps a second call from
    // closing a descriptor number that may since belong to something else.
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
    t.kind = TRANSMITTER_CLOSED;
}

void transmitterName(const Transmitter& t, char* text, size_t size) {
    if (t.kind == TRANSMITTER_LIRC)
        std::snprintf(text, size, "%s", t.path);
    else
        std::snprintf(text, size, "%s GPIO %u", pigpioLayerName(), t.gpio);
}
