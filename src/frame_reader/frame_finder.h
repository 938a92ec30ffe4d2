// Finds a Gree frame in captured durations: the header mark and space, 35
// bits (32 and the connector 010), a bit mark and the gap between the
// halves, 32 bits and a last mark, each duration within a quarter of its
// nominal length, as real receivers need.
#ifndef IRBEAM_FRAME_FINDER_H
#define IRBEAM_FRAME_FINDER_H

#include <cstdint>

#include "gree_protocol.h"

enum TimingClass {
    HEADER_MARK,
    HEADER_SPACE,
    BIT_MARK,
    ZERO_SPACE,
    ONE_SPACE,
    GAP_SPACE,
    TIMING_CLASSES
};

extern const char* const timingClassName[TIMING_CLASSES];
extern const int timingNominalUs[TIMING_CLASSES];

constexpr int FRAME_BITS = 67;

// What FrameSearch::wanted says when the gap between the halves was due.
extern const char GAP_WANTED[];

struct FrameSearch {
    // A frame found: its symbol string, where its header mark is, and the
    // sum and number of its durations of each class.
    char symbols[GREE_SYMBOLS + 1];
    int headerAt;
    int64_t sumUs[TIMING_CLASSES];
    int count[TIMING_CLASSES];
    // None found: how far the most complete try got. brokenAt is the index of
    // the duration that fits nothing (the number of durations when the
    // capture ended first), -1 when no header was seen at all.
    int brokenAt;
    int bitsRead;        // of the frame's FRAME_BITS
    const char* wanted;  // what the frame needed there
};

// Looks for the first whole frame in `durations` (marks at even indices).
bool findFrame(const int32_t* durations, int count, FrameSearch& search);

#endif
