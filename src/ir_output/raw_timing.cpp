/*
 * Turns a string of symbols into mark and space durations by table lookup. They are appended to
 * the global rawIRsignal at rsp, which carries over from call to call.
 */
#include "raw_timing.h"

int rawIRsignal[RAW_CAPACITY];
int rsp = 0;

namespace {

struct SymbolTiming {
    char symbol;
    int count;
    int durations[4];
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

const SymbolTiming* timingOf(char symbol) {
    for (const SymbolTiming& entry : symbolTable)
        if (entry.symbol == symbol) return &entry;
    return nullptr;
}

}  // namespace

int gen_raw_timing(char* symbols) {
    for (const char* at = symbols; *at != '\0'; ++at) {
        const SymbolTiming* timing = timingOf(*at);
        // Unknown symbols are skipped, and a symbol is stored whole or not at all. Starting from
        // an empty buffer, "Hh01" stores 1 + 1 + 2 + 2 = 6 durations.
        if (timing == nullptr || rsp + timing->count > RAW_CAPACITY) continue;
        for (int i = 0; i < timing->count; ++i) rawIRsignal[rsp++] = timing->durations[i];
    }
    return rsp;
}
