// The one seam between the programs and whatever sends their light. A
// transmitter is chosen and opened once, then sends any number of signals,
// each checked first, and is closed.
#ifndef IRBEAM_TRANSMITTER_H
#define IRBEAM_TRANSMITTER_H

#include <cstddef>
#include <cstdint>

#include "error.h"
#include "ir_signal.h"
#include "lirc_choice.h"

// The installation's choice: lircDevice "auto" (the first LIRC device that
// can send, else pigpio), "none" (pigpio) or a device path (that device
// only), and the pin that pigpio drives; and where the kernel lists its LIRC
// devices and keeps their device files.
struct TransmitterSetup {
    const char* lircDevice;
    uint32_t gpio;
    const char* lircClassDir;  // "/sys/class/lirc"
    const char* deviceDir;     // "/dev"
};

// The setup on this machine's own directories.
TransmitterSetup transmitterSetup(const char* lircDevice, uint32_t gpio);

struct Transmitter;

// One kind of transmitter: what one send of it may hold, how it sends and
// what it is called.
struct TransmitterRow {
    SignalLimits limits;
    bool (*send)(Transmitter& transmitter, const IrSignal& signal, Error& error);
    void (*name)(const Transmitter& transmitter, char* text, size_t size);
};

extern const TransmitterRow LIRC_TRANSMITTER;
extern const TransmitterRow PIGPIO_TRANSMITTER;

struct Transmitter {
    const TransmitterRow* row;  // null: closed
    int fd;                     // the LIRC device
    uint32_t features;          // LIRC_CAN_... of the device
    uint32_t gpio;              // the pin that pigpio drives
    char path[LIRC_CHOICE_SIZE];
    // When the scan passed over a LIRC device it could not open: which, and
    // why, as a line of its own. A pigpio failure is then most likely the
    // wrong cause to give alone.
    char skipped[sizeof Error::text];
    // One line the user should see, such as a device that cannot set its
    // carrier; empty when there is none.
    char warning[LIRC_CHOICE_SIZE + 80];
};

// Chooses by the setup and opens. A named device that cannot send is an
// error: the run must not fall back to another transmitter than the one
// asked for.
bool transmitterOpen(Transmitter& transmitter, const TransmitterSetup& setup, Error& error);

// Checks the signal against this transmitter's limits and sends it once.
bool transmitterSend(Transmitter& transmitter, const IrSignal& signal, Error& error);

void transmitterClose(Transmitter& transmitter);

// "/dev/lirc0", "pigpio GPIO 27" or "simulated GPIO 27".
void transmitterName(const Transmitter& transmitter, char* text, size_t size);

#endif
