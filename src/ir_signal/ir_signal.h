// A signal as every sender of light here takes it: a carrier, a duty cycle
// and microsecond durations, marks at even indices, the shape that LIRC's
// write(), the kernel's tx_ir and ir-ctl all take; and the checks that stand
// in front of every transmitter.
#ifndef IRBEAM_IR_SIGNAL_H
#define IRBEAM_IR_SIGNAL_H

#include <cstdint>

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

#endif
