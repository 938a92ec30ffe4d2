// The texts that the MQTT blasters take for a signal: Tasmota's IRsend forms
// and the Tuya code that zigbee2mqtt hands to a Zosung blaster. Pure.
#ifndef IRBEAM_EMITTER_CODES_H
#define IRBEAM_EMITTER_CODES_H

#include <cstddef>
#include <cstdint>

#include "ir_signal.h"

// Tasmota reads at most this many bytes of one MQTT packet, topic included.
constexpr size_t TASMOTA_PACKET_LIMIT = 1200;
// Its compact form rounds every duration to this many µs.
constexpr int32_t TASMOTA_COMPACT_STEP_US = 5;

// The bytes of a QoS 1 PUBLISH as Tasmota gets it (MQTT 3.1.1).
size_t mqttPublishSize(size_t topicLength, size_t payloadLength);

// "0,9000,4500,560,..." (0: 38 kHz; any other carrier is given in Hz) into
// `text`: its length, or 0 when it does not fit `size` bytes.
size_t tasmotaRaw(const IrSignal& signal, char* text, size_t size);

// "0,+9000-4500+560-1690C-560...": values rounded to 5 µs, a value seen
// before written as the letter of its place among the first 26 values
// seen, capital for a mark, small for a space. Its length, or 0.
size_t tasmotaCompact(const IrSignal& signal, char* text, size_t size);

// The longest value a Tuya code holds, and the most durations one is
// written of here.
constexpr int32_t TUYA_LONGEST_US = 65535;
constexpr int32_t TUYA_MOST_DURATIONS = 8192;

// The Tuya code of the signal, in base64, into `text`: each duration as 16
// bits little-endian, in literal blocks of up to 32 bytes. A final space
// over 65535 µs is cut to that. Its length, or 0 when a duration is longer
// or the text does not fit.
size_t tuyaCode(const IrSignal& signal, char* text, size_t size);

// The room a Tuya code of `count` durations takes, its NUL included.
constexpr size_t tuyaCodeSize(int32_t count) {
    const auto bytes = static_cast<size_t>(count) * 2;
    const size_t blocks = bytes + (bytes + 31) / 32;
    return (blocks + 2) / 3 * 4 + 1;
}

#endif
