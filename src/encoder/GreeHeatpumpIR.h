// Gree air-conditioner IR encoder: the four protocol variants, the mapping from
// user-level settings to protocol codes, and the eight frame bytes written as a
// 71-symbol string. Depends on standard headers only.
#ifndef IRBEAM_GREEHEATPUMPIR_H
#define IRBEAM_GREEHEATPUMPIR_H

#include <cstdint>

// Length of a symbol string without its terminating NUL; the output buffer of
// Greegenmesg and buildGree must hold at least GREE_SYMBOLS + 1 bytes.
constexpr int GREE_SYMBOLS = 71;

// The set temperatures, in degrees Celsius, that every model encodes.
constexpr uint8_t GREE_MIN_CELSIUS = 16;
constexpr uint8_t GREE_MAX_CELSIUS = 30;

// Selects the protocol variant for every later frame. Ids 0..3 also select the
// name and info texts; any id sets the current id to its low 8 bits.
void GreeSetModel(int modelId);

// A nonzero value makes Greegenmesg's model-3 frames carry the half-degree
// bit (byte 3, bit 2) with which a remote in Fahrenheit reaches every whole
// degree; the mapping drops it where it replaces the temperature (auto).
void GreeSetHalfStep(uint8_t halfStep);

// Name and info text of the last selection with an id 0..3; null before one.
const char* Greemodel();
const char* Greeinfo();

// One command in user-level terms (power, mode code 1..5, fan 1..3, degrees
// Celsius, vane positions, feature flags) written as the frame's symbol string.
// A temperature outside the model's range is sent as the nearest end of it.
void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr, uint8_t turbo, uint8_t dry,
                 uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep, char* out);

// Bytes in a frame; the last one holds the check value.
constexpr int GREE_FRAME_BYTES = 8;

// The check byte that the model with this id gives the frame's first seven
// bytes: model 1 keeps two bits of a sum, every other id a nibble.
uint8_t GreeCheck(const uint8_t* frame, int modelId);

// Packs protocol codes into the frame of the current model, adds the check
// value and writes the symbol string.
void buildGree(uint8_t powerBits, uint8_t modeBits, uint8_t fanBits, uint8_t tempCode,
               uint8_t vdirCode, uint8_t hdirCode, uint8_t light, uint8_t fahr, uint8_t turbo,
               uint8_t dry, uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
               char* out);

#endif
