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
    {'H', 1, {9600}},      {'h', 1, {4700}},       {'0', 2, {720, 530}},
    {'1', 2, {720, 1700}}, {'W', 2, {720, 21000}}, {'E', 4, {720, 42340, 720, 530}},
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
        if (timing == nullptr || rsp + timing->count > RAW_CAPACITY) continue;
        for (int i = 0; i < timing->count; ++i) rawIRsignal[rsp++] = timing->durations[i];
    }
    return rsp;
}
