/*
 * Escapes text into a caller's buffer for a single log line, and flattens multi-line messages in
 * place.
 */
#include "log_text.h"

#include <cstdio>
#include <cstring>

#include "utf8.h"

const char* logText(const char* text, size_t length, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t shown = length < LOG_TEXT_LIMIT ? length : LOG_TEXT_LIMIT;
    size_t at = 0;
    for (size_t i = 0; i < shown;) {
        const unsigned char c = bytes[i];
        const size_t sequence = utf8SequenceLength(bytes + i, shown - i);
        if (c == '\\') {
            std::memcpy(out + at, "\\\\", 2);
            at += 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out[at++] = '\\';
            out[at++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (sequence == 0 || isControlByte(c)) {
            // Five bytes hold four characters and a NUL that the next write replaces: 200 escapes
            // take 800 bytes, and the dots and final NUL the last 4 of 804.
            std::snprintf(out + at, 5, "\\x%02x", c);
            at += 4;
        } else {
            std::memcpy(out + at, bytes + i, sequence);
            at += sequence;
            i += sequence;
            continue;
        }
        ++i;
    }
    if (shown < length) {
        std::memcpy(out + at, "...", 3);
        at += 3;
    }
    out[at] = '\0';
    return out;
}

const char* logText(const char* text, char* out) {
    // Null becomes length 0, giving an empty string.
    return logText(text, text != nullptr ? std::strlen(text) : 0, out);
}

void oneLine(char* text) {
    const size_t n = std::strlen(text);
    // Done before the loop, which would make it a trailing space: "a\nb\n" becomes "a b".
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    for (char* c = text; *c != '\0'; ++c)
        if (*c == '\n') *c = ' ';
}
