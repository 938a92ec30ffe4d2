// Chooses the transmitter when the signal is ready: the kernel's LIRC device
// where there is one that can send, else pigpio on the GPIO pin.
#include "transmitter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lirc_transmitter.h"
#include "pigpio_transmitter.h"

namespace {

// The kernel numbers LIRC devices from 0 and reuses the lowest free number;
// a Pi has a receiver and a transmitter at most, so a few names suffice.
constexpr int LIRC_SCAN_COUNT = 8;

struct Choice {
    char path[64];
    int fd;  // -1: send through pigpio
    uint32_t features;
};

// The first /dev/lircN that can send. One that cannot be opened is passed
// over in silence like a receiver: it may well be one, and a system without
// a usable transmitter goes on to pigpio exactly as one without LIRC.
void scanForSender(Choice& choice) {
    for (int n = 0; n < LIRC_SCAN_COUNT; ++n) {
        std::snprintf(choice.path, sizeof choice.path, "/dev/lirc%d", n);
        choice.fd = lircOpenSender(choice.path, false, choice.features);
        if (choice.fd >= 0) return;
    }
}

// False when the named device cannot send: the run must not fall back to
// another transmitter than the one asked for.
bool choose(Choice& choice, const char* configured) {
    choice.fd = -1;
    const char* named = std::getenv("IRBEAM_LIRC_DEVICE");
    if (named == nullptr || named[0] == '\0') named = configured;
    if (std::strcmp(named, "auto") == 0) {
        scanForSender(choice);
        return true;
    }
    if (std::strcmp(named, "none") == 0) return true;
    if (std::strlen(named) >= sizeof choice.path) {
        std::fprintf(stderr, "can't open LIRC device %s: %s.\n", named,
                     std::strerror(ENAMETOOLONG));
        return false;
    }
    std::snprintf(choice.path, sizeof choice.path, "%s", named);
    choice.fd = lircOpenSender(choice.path, true, choice.features);
    return choice.fd >= 0;
}

}  // namespace

int transmit(const IrSignal& signal, const TransmitterSetup& setup, bool verbose) {
    Choice choice;
    if (!choose(choice, setup.lircDevice)) return 1;
    if (choice.fd < 0)
        return irSlingRaw(setup.gpio, signal.carrierHz, signal.dutyPercent / 100.0,
                          signal.durations, signal.count);
    const int status = lircSend(choice.fd, choice.path, choice.features, signal);
    if (status == 0 && verbose) std::printf("sent through LIRC device %s\n", choice.path);
    return status;
}
