#include "frame_symbols.h"

#include <cstdio>
#include <cstring>

#include "GreeHeatpumpIR.h"

namespace {

constexpr int FIRST_HALF = 2;  // after "Hh"
constexpr int CONNECTOR = 34;  // "010W" between the halves
constexpr int SECOND_HALF = 38;
constexpr int END = GREE_SYMBOLS - 1;

char fault[80];

bool readByte(const char* s, uint8_t& out) {
    out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (s[bit] != '0' && s[bit] != '1') return false;
        if (s[bit] == '1') out = static_cast<uint8_t>(out | 1u << bit);
    }
    return true;
}

const char* faultText(const char* format, int value) {
    std::snprintf(fault, sizeof fault, format, value);
    return fault;
}

}  // namespace

const char* frameFromSymbols(const char* s, uint8_t* frame) {
    const size_t length = std::strlen(s);
    if (length != GREE_SYMBOLS)
        return faultText("length %d, not 71", static_cast<int>(length < 9999 ? length : 9999));
    if (std::strncmp(s, "Hh", 2) != 0) return "no Hh header";
    if (std::strncmp(s + CONNECTOR, "010W", 4) != 0) return "no 010W at 34";
    if (s[END] != 'E') return "no E at 70";
    for (int i = 0; i < GREE_FRAME_BYTES; ++i) {
        const int at = i < 4 ? FIRST_HALF + 8 * i : SECOND_HALF + 8 * (i - 4);
        if (!readByte(s + at, frame[i])) return faultText("byte %d has a non-bit", i);
    }
    return nullptr;
}

void frameHex(const uint8_t* frame, char* text) {
    char* at = text;
    for (int i = 0; i < GREE_FRAME_BYTES; ++i)
        at += std::snprintf(at, static_cast<size_t>(FRAME_HEX_SIZE - (at - text)),
                            i ? " %02X" : "%02X", frame[i]);
}
