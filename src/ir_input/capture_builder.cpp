#include "capture_builder.h"

#include <linux/lirc.h>

namespace {

void add(CaptureBuilder& b, bool mark, uint32_t us) {
    const bool lastIsMark = b.count % 2 == 1;
    const auto value = static_cast<int32_t>(us);
    if (b.count > 0 && lastIsMark == mark) {
        // Two of a kind in a row (a glitch filtered out between them): one.
        int32_t& last = b.durations[b.count - 1];
        last = last > static_cast<int32_t>(LIRC_VALUE_MASK) - value
                   ? static_cast<int32_t>(LIRC_VALUE_MASK)
                   : last + value;
    } else if (b.count < CAPTURE_MAX_DURATIONS) {
        b.durations[b.count++] = value;
    } else {
        b.full = true;
    }
}

}  // namespace

void captureStart(CaptureBuilder& b, uint32_t timeoutUs) {
    b.timeoutUs = timeoutUs;
    b.count = 0;
    b.full = false;
    b.handed = false;
}

bool captureSample(CaptureBuilder& b, uint32_t sample) {
    if (b.handed) captureStart(b, b.timeoutUs);
    const uint32_t us = LIRC_VALUE(sample);
    if (LIRC_IS_TIMEOUT(sample) || LIRC_IS_OVERFLOW(sample)) return captureEnd(b);
    if (us == 0) return false;  // no time at all: nothing to keep
    if (LIRC_IS_PULSE(sample)) {
        if (!b.full) add(b, true, us);
        return false;
    }
    // Spaces before the first mark are the idle time before a burst; a
    // carrier's frequency is not part of it.
    if (!LIRC_IS_SPACE(sample) || b.count == 0) return false;
    if (us >= b.timeoutUs) return captureEnd(b);
    if (!b.full) add(b, false, us);
    return false;
}

bool captureEnd(CaptureBuilder& b) {
    if (b.handed) captureStart(b, b.timeoutUs);
    // A capture ends with its last mark: a space after it is the silence.
    if (b.count % 2 == 0 && b.count > 0) --b.count;
    b.full = false;
    b.handed = b.count > 0;
    return b.handed;
}
