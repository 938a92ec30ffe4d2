// From a LIRC receiver's mode2 samples to captures: the marks and spaces of
// one burst of light, from its first mark to its last, ended by the
// receiver's timeout (a timeout sample, or a space at least that long) or
// an overflow. Pure: the caller reads the device.
#ifndef IRBEAM_CAPTURE_BUILDER_H
#define IRBEAM_CAPTURE_BUILDER_H

#include <cstdint>

// Several whole frames; what is longer is noise or a held button, cut here.
constexpr int32_t CAPTURE_MAX_DURATIONS = 1024;

struct CaptureBuilder {
    uint32_t timeoutUs;  // a space this long ends the capture
    int32_t count;
    bool full;                                 // the rest of this burst is dropped
    bool handed;                               // the durations are a capture handed over
    int32_t durations[CAPTURE_MAX_DURATIONS];  // marks at even indices
};

void captureStart(CaptureBuilder& builder, uint32_t timeoutUs);

// Takes one sample. True when it ends a capture: then `durations` and
// `count` hold it, ending with a mark, until the next sample.
bool captureSample(CaptureBuilder& builder, uint32_t sample);

// Ends the capture under way, as a timeout sample would: for a receiver
// that has gone quiet without sending one. True when there was one.
bool captureEnd(CaptureBuilder& builder);

#endif
