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
// pigpio's limit for one wave, and how long one may last here: the
// longest signal Home Assistant may send.
constexpr int PIGPIO_MAX_PULSES = 12000;
constexpr long long PIGPIO_LONGEST_WAVE_US = 2000000;
constexpr uint32_t HIGHEST_GPIO = 31;

// What one send of a transmitter or an emitter may hold: how long it may
// last, how many durations it may have, how long one duration may be, and,
// where those are not all, a check of the whole part (with its context).
struct SignalLimits {
    long long longestUs;
    int32_t mostDurations;
    int32_t longestDurationUs;
    bool (*fits)(const void* context, const IrSignal& part);  // null: no more to check
    const void* context;
};

// A long signal is cut only where it is silent for at least this long: a
// space the sender waits out itself comes out a little longer than asked,
// which a receiver between frames never notices, while a stretched space
// inside a frame changes its bits.
constexpr int32_t SIGNAL_CUT_SPACE_US = 20000;

// A part of a signal: [from, to) of its durations.
struct SignalPart {
    int32_t from, to;
};

// The longest part from `from` (a mark) that ends at a mark before a space
// of SIGNAL_CUT_SPACE_US or more, a space too long for the sender, or the
// signal's end, and stays within the limits. A trailing space is never part
// of a part. An empty part (to == from): the signal cannot be cut there.
SignalPart signalPart(const IrSignal& signal, int32_t from, const SignalLimits& limits);

// Why no transmitter takes the signal (carrier 20 to 60 kHz, duty 1 to 99 %,
// at least one duration, each 1 to 500000 µs), or null.
const char* signalRefusal(const IrSignal& signal);

#endif
