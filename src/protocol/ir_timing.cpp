/*
 * Looks up the mark and space durations of single symbols in one table and expands whole strings
 * with it. `symbolDurations` walks the string twice through `symbolTiming`, first to count and
 * then to write, so a result that does not fit leaves the buffer untouched.
 */
#include "ir_timing.h"

namespace {

// `count` tells how many of the four durations are valid; the rest are zero.
struct SymbolTiming {
    char symbol;
    int count;
    int32_t durations[4];
};

// "E" ends with one more short mark and space after its long space.
const SymbolTiming symbolTable[] = {
    {'H', 1, {HEADER_MARK_US}},
    {'h', 1, {HEADER_SPACE_US}},
    {'0', 2, {BIT_MARK_US, ZERO_SPACE_US}},
    {'1', 2, {BIT_MARK_US, ONE_SPACE_US}},
    {'W', 2, {BIT_MARK_US, GAP_SPACE_US}},
    {'E', 4, {BIT_MARK_US, END_SPACE_US, BIT_MARK_US, ZERO_SPACE_US}},
};

}  // namespace

// The pointer handed out leads into the constant table, so it stays valid and must not be freed.
int symbolTiming(char symbol, const int32_t** durations) {
    for (const SymbolTiming& entry : symbolTable)
        if (entry.symbol == symbol) {
            *durations = entry.durations;
            return entry.count;
        }
    *durations = nullptr;
    return 0;
}

int symbolDurations(const char* symbols, int32_t* out, int capacity) {
    int needed = 0;
    const int32_t* durations;
    // A whole frame needs 1 + 1 for the header, 68 × 2 for the symbols up to "E" and 4 for "E":
    // 142.
    for (const char* at = symbols; *at != '\0'; ++at) needed += symbolTiming(*at, &durations);
    if (needed > capacity) return -1;
    int count = 0;
    for (const char* at = symbols; *at != '\0'; ++at) {
        const int n = symbolTiming(*at, &durations);
        for (int i = 0; i < n; ++i) out[count++] = durations[i];
    }
    return count;
}
