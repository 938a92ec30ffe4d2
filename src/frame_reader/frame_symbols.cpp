#include "frame_symbols.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gree_protocol.h"

namespace {

constexpr int FIRST_HALF = 2;  // after "Hh"
constexpr int CONNECTOR = 34;  // "010W" between the halves
constexpr int SECOND_HALF = 38;
constexpr int END = GREE_SYMBOLS - 1;

bool readByte(const char* s, uint8_t& out) {
    out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (s[bit] != '0' && s[bit] != '1') return false;
        if (s[bit] == '1') out = static_cast<uint8_t>(out | 1u << bit);
    }
    return true;
}

__attribute__((format(printf, 2, 3))) bool faultOf(char* fault, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(fault, SYMBOL_FAULT_SIZE, format, args);
    va_end(args);
    return false;
}

}  // namespace

bool frameFromSymbols(const char* s, uint8_t* frame, char* fault) {
    const size_t length = std::strlen(s);
    if (length != GREE_SYMBOLS)
        return faultOf(fault, "length %d, not 71", static_cast<int>(length < 9999 ? length : 9999));
    if (std::strncmp(s, "Hh", 2) != 0) return faultOf(fault, "no Hh header");
    if (std::strncmp(s + CONNECTOR, "010W", 4) != 0) return faultOf(fault, "no 010W at 34");
    if (s[END] != 'E') return faultOf(fault, "no E at 70");
    for (int i = 0; i < GREE_FRAME_BYTES; ++i) {
        const int at = i < 4 ? FIRST_HALF + 8 * i : SECOND_HALF + 8 * (i - 4);
        if (!readByte(s + at, frame[i])) return faultOf(fault, "byte %d has a non-bit", i);
    }
    return true;
}

void frameHex(const uint8_t* frame, char* text) {
    char* at = text;
    for (int i = 0; i < GREE_FRAME_BYTES; ++i)
        at += std::snprintf(at, static_cast<size_t>(FRAME_HEX_SIZE - (at - text)),
                            i ? " %02X" : "%02X", frame[i]);
}
