/*
 * Checks a signal before it is sent and finds where a long one can be divided. The two functions
 * are independent: signalPart does not repeat the checks of signalRefusal.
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

SignalPart signalPart(const IrSignal& signal, int32_t from, const SignalLimits& limits) {
    const int32_t* d = signal.durations;
    const int32_t count = signal.count;
    SignalPart best{from, from};
    long long us = 0;
    // With limits that allow it, 9600, 25000, 700, 42340 first gives [0, 1), as 25000 is a long
    // enough silence, then [0, 3) at 35300 us, leaving out the trailing space.
    for (int32_t mark = from; mark < count; mark += 2) {
        if (mark > from) {
            if (d[mark - 1] > limits.longestDurationUs) break;
            us += d[mark - 1];
        }
        if (d[mark] > limits.longestDurationUs) break;
        us += d[mark];
        const int32_t to = mark + 1;
        // Longer parts only exceed the limits further, so the search ends with the last good cut.
        if (us > limits.longestUs || to - from > limits.mostDurations) break;
        const bool cut =
            to >= count - 1 || d[to] >= SIGNAL_CUT_SPACE_US || d[to] > limits.longestDurationUs;
        if (!cut) continue;
        const IrSignal part{signal.carrierHz, signal.dutyPercent, d + from, to - from};
        // Whatever a part's check counts only grows with the part.
        if (limits.fits != nullptr && !limits.fits(limits.context, part)) break;
        best.to = to;
    }
    return best;
}
