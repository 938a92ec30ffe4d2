// Symbol string to mark and space durations, as irbeam's run has always
// called it: appended to one global list.
#ifndef IRBEAM_RAW_TIMING_H
#define IRBEAM_RAW_TIMING_H

#include "ir_timing.h"

constexpr int RAW_CAPACITY = 200;

// Durations in microseconds: marks at even indices, spaces at odd ones.
extern int rawIRsignal[RAW_CAPACITY];
// Entries in use; the next entry to be written.
extern int rsp;

// Appends the durations of the string's symbols ("H", "h", "0", "1", "W",
// "E"; anything else is skipped) and returns the new `rsp`. A symbol whose
// durations no longer fit in `rawIRsignal` is dropped whole; the run starts
// each frame at an empty list, where one frame always fits.
int gen_raw_timing(char* symbols);

#endif
