#include "frame_decode.h"

#include <cstdio>

namespace {

bool readByte(const std::string& s, size_t at, uint8_t& out) {
    out = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        char c = s[at + bit];
        if (c != '0' && c != '1') return false;
        if (c == '1') out |= static_cast<uint8_t>(1u << bit);
    }
    return true;
}

}  // namespace

std::string decodeSymbols(const std::string& s, Frame& frame) {
    if (s.size() != 71) return "length " + std::to_string(s.size()) + ", not 71";
    if (s.compare(0, 2, "Hh") != 0) return "no Hh header";
    if (s.compare(34, 4, "010W") != 0) return "no 010W at 34";
    if (s[70] != 'E') return "no E at 70";
    for (size_t i = 0; i < 8; ++i) {
        size_t at = i < 4 ? 2 + 8 * i : 38 + 8 * (i - 4);
        if (!readByte(s, at, frame[i])) return "byte " + std::to_string(i) + " has a non-bit";
    }
    return "";
}

std::string hexFrame(const Frame& frame) {
    std::string text;
    char buf[4];
    for (size_t i = 0; i < frame.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", frame[i]);
        text += buf;
    }
    return text;
}
