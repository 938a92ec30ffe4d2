// The Gree protocol as pure functions: the four models' names, user-level
// settings to protocol codes, codes to the eight frame bytes with their check
// value, and the bytes as a 71-symbol string. No state: every result goes
// into the caller's buffers, so any program may call them again and again.
#ifndef IRBEAM_GREE_PROTOCOL_H
#define IRBEAM_GREE_PROTOCOL_H

#include <cstdint>

// Length of a symbol string without its terminating NUL.
constexpr int GREE_SYMBOLS = 71;
// Bytes in a frame; the last one holds the check value.
constexpr int GREE_FRAME_BYTES = 8;

// The set temperatures, in degrees Celsius, that every model encodes.
constexpr uint8_t GREE_MIN_CELSIUS = 16;
constexpr uint8_t GREE_MAX_CELSIUS = 30;

// The mode codes of a command.
enum GreeModeCode : uint8_t {
    GREE_MODE_AUTO = 1,
    GREE_MODE_HEAT = 2,
    GREE_MODE_COOL = 3,
    GREE_MODE_DRY = 4,
    GREE_MODE_FAN = 5,
};

// The highest fan speed (0 is auto), vane position and display choice that
// the frame carries.
constexpr uint8_t GREE_FASTEST_FAN = 3;
constexpr uint8_t GREE_LAST_VANE = 6;
constexpr uint8_t GREE_LAST_DISPLAY = 3;

// The mode code whose bits a frame's first byte carries (its low three
// bits); 0 for bits that no mode has.
uint8_t greeModeOfBits(uint8_t bits);

struct GreeModelInfo {
    const char* name;
    const char* info;  // compact JSON
};

// The named models 0..3; null for any other id.
const GreeModelInfo* greeModelInfo(int modelId);

// One command in user-level terms: power, mode code, fan 0 (auto) to 3, degrees Celsius, vane
// positions 0..6, flags (set when nonzero), the display 0..3 and the half-degree bit with which a
// remote in Fahrenheit reaches every whole degree.
struct GreeCommand {
    uint8_t power, modeCode, fan, tempC, vdir, hdir;
    uint8_t light, fahr, turbo, dry, health, airchange, tempdisplay, sleep, halfStep;
};

// The protocol codes of a frame, as the frame builder packs them.
struct GreeCodes {
    uint8_t powerBits, modeBits, fanBits, tempCode, vdirCode, hdirCode;
    uint8_t light, fahr, turbo, dry, health, airchange, tempdisplay, sleep, halfStep;
};

// The mapping for the model with this id (its low 8 bits). A temperature
// outside 16..30 is sent as the nearest end of the range.
GreeCodes greeCodesOf(const GreeCommand& command, uint8_t model);

// Packs the codes into the model's frame and adds the check value.
void greeFrameOf(const GreeCodes& codes, uint8_t model, uint8_t* frame);

// The check byte that the model gives the frame's first seven bytes: model 1
// keeps two bits of a sum, every other id a nibble.
uint8_t greeCheck(const uint8_t* frame, int modelId);

// The frame's symbol string: "Hh", four bytes, "010W", four bytes, "E",
// each byte least significant bit first; GREE_SYMBOLS characters and a NUL.
void greeSymbolsOf(const uint8_t* frame, char* out);

#endif
