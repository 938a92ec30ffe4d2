// Symbol string to mark and space durations.
#ifndef IRBEAM_RAW_TIMING_H
#define IRBEAM_RAW_TIMING_H

constexpr int RAW_CAPACITY = 200;

// The frame's nominal durations in microseconds.
constexpr int HEADER_MARK_US = 9600;
constexpr int HEADER_SPACE_US = 4700;
constexpr int BIT_MARK_US = 720;
constexpr int ZERO_SPACE_US = 530;
constexpr int ONE_SPACE_US = 1700;
constexpr int GAP_SPACE_US = 21000;  // between the frame's halves
constexpr int END_SPACE_US = 42340;  // after the last bit's mark

// Durations in microseconds: marks at even indices, spaces at odd ones.
extern int rawIRsignal[RAW_CAPACITY];
// Entries in use; the next entry to be written.
extern int rsp;

// Appends the durations of the string's symbols ("H", "h", "0", "1", "W",
// "E"; anything else is skipped) and returns the new `rsp`. A symbol whose
// durations no longer fit in `rawIRsignal` is dropped whole.
int gen_raw_timing(char* symbols);

#endif
