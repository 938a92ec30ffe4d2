#include "int_text.h"

#include <climits>
#include <cstdlib>

int32_t int_from_text(const char* text) {
    // strtoll already saturates at the 64-bit limits, so one clamp covers all.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
