#include "frame_finder.h"

#include <cstring>

#include "ir_timing.h"

const char* const timingClassName[TIMING_CLASSES] = {
    "header mark", "header space", "bit mark", "zero space", "one space", "gap",
};
const int timingNominalUs[TIMING_CLASSES] = {
    HEADER_MARK_US, HEADER_SPACE_US, BIT_MARK_US, ZERO_SPACE_US, ONE_SPACE_US, GAP_SPACE_US,
};

const char GAP_WANTED[] = "the gap between the halves";

namespace {

constexpr int FIRST_BITS = 35;  // 32 and the connector
constexpr int SECOND_BITS = 32;

bool fits(int32_t us, TimingClass c) {
    const int64_t scaled = static_cast<int64_t>(us) * 4;
    const int64_t nominal = timingNominalUs[c];
    return scaled >= nominal * 3 && scaled <= nominal * 5;
}

// One try from a header mark at `at`: walks the frame's durations in order.
struct Walk {
    const int32_t* d;
    int count;
    int at;
    int bits;
    int symbolCount;
    FrameSearch& search;
};

bool take(Walk& w, TimingClass c, const char* wanted) {
    if (w.at >= w.count || !fits(w.d[w.at], c)) {
        w.search.wanted = wanted;
        return false;
    }
    w.search.sumUs[c] += w.d[w.at];
    ++w.search.count[c];
    ++w.at;
    return true;
}

void putSymbol(Walk& w, char s) { w.search.symbols[w.symbolCount++] = s; }

bool takeBit(Walk& w) {
    if (!take(w, BIT_MARK, "a bit mark")) return false;
    if (w.at < w.count && fits(w.d[w.at], ONE_SPACE)) {
        take(w, ONE_SPACE, "");
        putSymbol(w, '1');
    } else if (take(w, ZERO_SPACE, "a zero or one space")) {
        putSymbol(w, '0');
    } else {
        return false;
    }
    ++w.bits;
    return true;
}

bool takeBits(Walk& w, int bits) {
    for (int i = 0; i < bits; ++i)
        if (!takeBit(w)) return false;
    return true;
}

bool takeFrame(Walk& w) {
    if (!take(w, HEADER_MARK, "a header mark") || !take(w, HEADER_SPACE, "a header space"))
        return false;
    putSymbol(w, 'H');
    putSymbol(w, 'h');
    if (!takeBits(w, FIRST_BITS)) return false;
    if (!take(w, BIT_MARK, "a bit mark") || !take(w, GAP_SPACE, GAP_WANTED)) return false;
    putSymbol(w, 'W');
    if (!takeBits(w, SECOND_BITS)) return false;
    if (!take(w, BIT_MARK, "the last mark")) return false;
    putSymbol(w, 'E');
    w.search.symbols[w.symbolCount] = '\0';
    return true;
}

void clearTimes(FrameSearch& search) {
    std::memset(search.sumUs, 0, sizeof search.sumUs);
    std::memset(search.count, 0, sizeof search.count);
}

}  // namespace

bool findFrame(const int32_t* durations, int count, FrameSearch& search) {
    search.brokenAt = -1;
    search.bitsRead = 0;
    search.wanted = "a header mark";
    int bestProgress = -1;
    for (int start = 0; start + 1 < count; start += 2) {
        if (!fits(durations[start], HEADER_MARK) || !fits(durations[start + 1], HEADER_SPACE))
            continue;
        clearTimes(search);
        const char* bestWanted = search.wanted;
        Walk walk{durations, count, start, 0, 0, search};
        if (takeFrame(walk)) {
            search.headerAt = start;
            return true;
        }
        // Keep the try that got furthest.
        if (walk.at - start > bestProgress) {
            bestProgress = walk.at - start;
            search.brokenAt = walk.at;
            search.bitsRead = walk.bits;
        } else {
            search.wanted = bestWanted;
        }
    }
    clearTimes(search);
    return false;
}
