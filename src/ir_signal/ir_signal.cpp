/*
 * Tests a signal's carrier, duty cycle and durations against the common limits and returns the
 * first reason for refusal as a string literal, which the caller must not free.
 */
#include "ir_signal.h"

const char* signalRefusal(const IrSignal& s) {
    if (s.carrierHz < LOWEST_CARRIER_HZ || s.carrierHz > HIGHEST_CARRIER_HZ)
        return "a carrier outside 20 to 60 kHz";
    if (s.dutyPercent < 1 || s.dutyPercent > 99) return "a duty cycle outside 1 to 99 %";
    if (s.count <= 0) return "no marks";
    for (int i = 0; i < s.count; ++i) {
        if (s.durations[i] <= 0) return "a duration of 0 or less";
        if (s.durations[i] > LONGEST_DURATION_US) return "a duration over 500000 us";
    }
    return nullptr;
}
