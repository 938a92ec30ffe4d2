// Text from outside as Home Assistant, JSON and a terminal take it:
// well-formed UTF-8 (no overlong forms, no UTF-16 surrogates, nothing
// beyond U+10FFFF), and which bytes are control characters.
#ifndef IRBEAM_UTF8_H
#define IRBEAM_UTF8_H

#include <cstddef>

// The length of the well-formed sequence at `text` (at most `left` bytes),
// or 0 when none starts there.
inline size_t utf8SequenceLength(const unsigned char* text, size_t left) {
    if (left == 0) return 0;
    const unsigned char c = text[0];
    if (c < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    return length;
}

// U+0000 to U+001F and U+007F: what could end a line or move a terminal.
inline bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

inline bool hasControl(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        if (isControlByte(static_cast<unsigned char>(*c))) return true;
    return false;
}

inline bool isUtf8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < length;) {
        const size_t n = utf8SequenceLength(bytes + at, length - at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

#endif
