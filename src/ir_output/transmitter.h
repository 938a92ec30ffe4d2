// The one seam between the programs and whatever sends their light: a signal
// is a carrier, a duty cycle and microsecond durations, marks at even
// indices, the shape that LIRC's write(), the kernel's tx_ir and ir-ctl all
// take. A transmitter is chosen and opened once, then sends any number of
// signals, each checked first, and is closed.
#ifndef IRBEAM_TRANSMITTER_H
#define IRBEAM_TRANSMITTER_H

#include <cstddef>
#include <cstdint>

#include "error.h"

struct IrSignal {
    int32_t carrierHz;
    int32_t dutyPercent;
    const int32_t* durations;
    int32_t count;
};

// What every transmitter takes.
constexpr int32_t LOWEST_CARRIER_HZ = 20000;
constexpr int32_t HIGHEST_CARRIER_HZ = 60000;
constexpr int32_t LONGEST_DURATION_US = 500000;

// The kernel's limits for one LIRC write.
constexpr int LIRC_MAX_DURATIONS = 1024;
constexpr long long LIRC_MAX_TOTAL_US = 500000;
// pigpio's limit for one wave.
constexpr int PIGPIO_MAX_PULSES = 12000;
constexpr uint32_t HIGHEST_GPIO = 31;

// Why no transmitter takes the signal (carrier 20 to 60 kHz, duty 1 to 99 %,
// at least one duration, each 1 to 500000 µs), or null.
const char* signalRefusal(const IrSignal& signal);

// "auto", "none" or a device path, NUL included.
constexpr int LIRC_CHOICE_SIZE = 256;

// True for "auto", "none" or an absolute path short enough to be used.
bool transmitterChoiceValid(const char* choice);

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

enum TransmitterKind : uint8_t { TRANSMITTER_CLOSED, TRANSMITTER_LIRC, TRANSMITTER_PIGPIO };

struct Transmitter {
    TransmitterKind kind;
    int fd;             // the LIRC device
    uint32_t features;  // LIRC_CAN_... of the device
    uint32_t gpio;      // the pin that pigpio drives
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
