// Time since a start on the monotonic clock, which a change of the wall clock
// (an NTP step on a Pi without a real-time clock) cannot move.
#ifndef IRBEAM_ELAPSED_H
#define IRBEAM_ELAPSED_H

#include <ctime>

inline timespec monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Milliseconds on the monotonic clock, from an unspecified start.
inline long long monotonicMs() {
    const timespec now = monotonicNow();
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The earlier of two deadlines in milliseconds, where 0 is none.
inline long long earliestDue(long long a, long long b) {
    return b != 0 && (a == 0 || b < a) ? b : a;
}

inline long long usSince(const timespec& start) {
    const timespec now = monotonicNow();
    return (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
}

#endif
