// The frame's symbols as mark and space durations: one table of the nominal
// timings that the encoder, the transmitters and the frame finder share.
#ifndef IRBEAM_IR_TIMING_H
#define IRBEAM_IR_TIMING_H

#include <cstdint>

// The frame's nominal durations in microseconds.
constexpr int32_t HEADER_MARK_US = 9600;
constexpr int32_t HEADER_SPACE_US = 4700;
constexpr int32_t BIT_MARK_US = 720;
constexpr int32_t ZERO_SPACE_US = 530;
constexpr int32_t ONE_SPACE_US = 1700;
constexpr int32_t GAP_SPACE_US = 21000;  // between the frame's halves
constexpr int32_t END_SPACE_US = 42340;  // after the last bit's mark

// Durations of one whole frame: a header mark and space and 70 bit-like
// symbols of two durations each.
constexpr int GREE_DURATIONS = 142;

// The durations of one symbol ("H", "h", "0", "1", "W", "E"); 0 and null for
// any other character.
int symbolTiming(char symbol, const int32_t** durations);

// Writes the durations of the string's symbols (anything else is skipped)
// into `out`, marks at even indices. Returns their number, or -1 with
// nothing written when they do not all fit in `capacity`.
int symbolDurations(const char* symbols, int32_t* out, int capacity);

#endif
