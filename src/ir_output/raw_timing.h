// Symbol string to mark and space durations.
#ifndef IRBEAM_RAW_TIMING_H
#define IRBEAM_RAW_TIMING_H

constexpr int RAW_CAPACITY = 200;

// Durations in microseconds: marks at even indices, spaces at odd ones.
extern int rawIRsignal[RAW_CAPACITY];
// Entries in use; the next entry to be written.
extern int rsp;

// Appends the durations of the string's symbols ("H", "h", "0", "1", "W",
// "E"; anything else is skipped) and returns the new `rsp`. A symbol whose
// durations no longer fit in `rawIRsignal` is dropped whole.
int gen_raw_timing(char* symbols);

#endif
