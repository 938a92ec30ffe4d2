/*
 * Turns a signal's durations into the text a blaster takes, and works out how large an MQTT packet
 * becomes around a payload. The two Tasmota forms grow through append, where one failure sticks,
 * so their loops need no checks and finish reports 0. The Tuya form is first packed into bytes on
 * the stack and then encoded as base64 in one call.
 */
#include "emitter_codes.h"

#include <resolv.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t TASMOTA_DEFAULT_CARRIER_HZ = 38000;
constexpr int TASMOTA_LETTERS = 26;
constexpr size_t TUYA_BLOCK = 32;

// Appends to a text of `size` bytes; false once it no longer fits.
struct Text {
    char* text;
    size_t size;
    size_t length;
    bool fits;
};

void append(Text& t, const char* format, long value) {
    if (!t.fits) return;
    const int n = std::snprintf(t.text + t.length, t.size - t.length, format, value);
    // snprintf returns the length it wanted, NUL excluded, so n equal to the room left already
    // means a cut text.
    if (n < 0 || static_cast<size_t>(n) >= t.size - t.length) {
        t.fits = false;
        return;
    }
    t.length += static_cast<size_t>(n);
}

long tasmotaCarrier(const IrSignal& s) {
    return s.carrierHz == TASMOTA_DEFAULT_CARRIER_HZ ? 0 : s.carrierHz;
}

size_t finish(const Text& t) { return t.fits ? t.length : 0; }

}  // namespace

size_t mqttPublishSize(size_t topicLength, size_t payloadLength) {
    const size_t remaining = 2 + topicLength + 2 + payloadLength;  // topic, packet id, payload
    size_t lengthBytes = 1;
    // Each length byte carries 7 bits: a topic of 20 and a payload of 200 leave 224, which takes
    // two, so the packet is 227 bytes.
    for (size_t r = remaining; r > 127; r /= 128) ++lengthBytes;
    return 1 + lengthBytes + remaining;
}

size_t tasmotaRaw(const IrSignal& s, char* text, size_t size) {
    Text t{text, size, 0, size > 0};
    append(t, "%ld", tasmotaCarrier(s));
    for (int32_t i = 0; i < s.count; ++i) append(t, ",%ld", s.durations[i]);
    return finish(t);
}

size_t tasmotaCompact(const IrSignal& s, char* text, size_t size) {
    Text t{text, size, 0, size > 0};
    append(t, "%ld,", tasmotaCarrier(s));
    long seen[TASMOTA_LETTERS];
    int seenCount = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        const bool mark = i % 2 == 0;
        // Half a step added before the integer division rounds to the nearest: 562 gives 560, 563
        // gives 565.
        const long us = (s.durations[i] + TASMOTA_COMPACT_STEP_US / 2) / TASMOTA_COMPACT_STEP_US *
                        TASMOTA_COMPACT_STEP_US;
        int letter = 0;
        while (letter < seenCount && seen[letter] != us) ++letter;
        if (letter < seenCount) {
            append(t, "%c", (mark ? 'A' : 'a') + letter);
            continue;
        }
        // Once 26 values are held, a new one is written out in full each time it occurs.
        if (seenCount < TASMOTA_LETTERS) seen[seenCount++] = us;
        append(t, mark ? "+%ld" : "-%ld", us);
    }
    return finish(t);
}

size_t tuyaCode(const IrSignal& s, char* text, size_t size) {
    const auto bytes = static_cast<size_t>(s.count) * 2;
    const size_t blocks = bytes + (bytes + TUYA_BLOCK - 1) / TUYA_BLOCK;
    constexpr size_t MOST_BYTES = TUYA_MOST_DURATIONS * 2;
    uint8_t packed[MOST_BYTES + MOST_BYTES / TUYA_BLOCK];
    if (blocks > sizeof packed) return 0;
    size_t at = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        int32_t us = s.durations[i];
        const bool finalSpace = i == s.count - 1 && i % 2 == 1;
        if (us > TUYA_LONGEST_US && finalSpace) us = TUYA_LONGEST_US;
        if (us < 0 || us > TUYA_LONGEST_US) return 0;
        const size_t offset = static_cast<size_t>(i) * 2;
        if (offset % TUYA_BLOCK == 0) {
            const size_t left = bytes - offset;
            // The block's leading byte holds its length less one: 31 for a full block, 7 when 8
            // bytes are left.
            packed[at++] = static_cast<uint8_t>((left < TUYA_BLOCK ? left : TUYA_BLOCK) - 1);
        }
        packed[at++] = static_cast<uint8_t>(us & 0xFF);
        packed[at++] = static_cast<uint8_t>(us >> 8);
    }
    const int n = b64_ntop(packed, at, text, size);
    return n < 0 ? 0 : static_cast<size_t>(n);
}
