// A frame as a real receiver module reports it: the durations with marks
// longer and spaces shorter, its own header and inner gap, and the same as
// the mode2 samples that the kernel hands over. For the tests and the
// benchmark.
#ifndef IRBEAM_TESTS_RECEIVED_CAPTURE_H
#define IRBEAM_TESTS_RECEIVED_CAPTURE_H

#include <linux/lirc.h>

#include <cstdint>
#include <vector>

#include "gree_protocol.h"
#include "ir_timing.h"

using Frame = std::vector<uint8_t>;

// How a real receiver module bends a frame: marks longer, spaces shorter by
// the same, and its own header and inner gap.
struct Distortion {
    int32_t markExtraUs;
    int32_t gapUs;
    int32_t headerMarkUs, headerSpaceUs;
};
constexpr Distortion EXACT{0, GAP_SPACE_US, HEADER_MARK_US, HEADER_SPACE_US};

// The durations of a frame's eight bytes as a receiver reports them.
inline std::vector<int32_t> captureOf(const Frame& frame, const Distortion& d = EXACT) {
    char symbols[GREE_SYMBOLS + 1];
    greeSymbolsOf(frame.data(), symbols);
    int32_t nominal[GREE_DURATIONS];
    const int count = symbolDurations(symbols, nominal, GREE_DURATIONS);
    // The trailing space carries no light: a receiver never reports it.
    std::vector<int32_t> out(nominal, nominal + count - 1);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = out[i] == GAP_SPACE_US ? d.gapUs
                                        : out[i] + (i % 2 == 0 ? d.markExtraUs : -d.markExtraUs);
    out[0] = d.headerMarkUs;
    out[1] = d.headerSpaceUs;
    return out;
}

// The same as the mode2 samples of a receiver: the idle space before it,
// then a pulse or space for each, then the timeout.
inline std::vector<uint32_t> samplesOf(const std::vector<int32_t>& durations) {
    std::vector<uint32_t> samples = {LIRC_SPACE(3000000)};
    for (size_t i = 0; i < durations.size(); ++i) {
        const auto us = static_cast<uint32_t>(durations[i]);
        samples.push_back(i % 2 == 0 ? LIRC_PULSE(us) : LIRC_SPACE(us));
    }
    samples.push_back(LIRC_TIMEOUT(80000));
    return samples;
}

#endif
