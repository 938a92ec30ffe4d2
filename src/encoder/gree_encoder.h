// The Gree encoder as irbeam's run calls it: a current model selected by id,
// and the frame functions that write a symbol string into the caller's
// buffer. A thin layer over the pure protocol functions; the selection is
// the one piece of state, and only irbeam's run uses it. Standard headers
// only.
#ifndef IRBEAM_GREE_ENCODER_H
#define IRBEAM_GREE_ENCODER_H

#include <cstdint>

#include "gree_protocol.h"

// Selects the protocol variant for every later frame. Ids 0..3 also select the
// name and info texts; any id sets the current id to its low 8 bits.
void GreeSetModel(int modelId);

// Name and info text of the last selection with an id 0..3; null before one.
const char* Greemodel();
const char* Greeinfo();

// One command in user-level terms (power, mode code 1..5, fan 1..3, degrees
// Celsius, vane positions, feature flags) written as the frame's symbol string
// (at least GREE_SYMBOLS + 1 bytes at `out`). Turbo is always sent off. A
// temperature outside the model's range is sent as the nearest end of it.
void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr, uint8_t turbo, uint8_t dry,
                 uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep, char* out);

// The same with the half-degree bit (byte 3, bit 2) of model 3, with which a
// remote in Fahrenheit reaches every whole degree; dropped where the mapping
// replaces the temperature (auto).
void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr, uint8_t turbo, uint8_t dry,
                 uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
                 uint8_t halfStep, char* out);

// The check byte that the model with this id gives the frame's first seven
// bytes.
inline uint8_t GreeCheck(const uint8_t* frame, int modelId) { return greeCheck(frame, modelId); }

// Packs protocol codes into the frame of the current model, adds the check
// value and writes the symbol string.
void buildGree(uint8_t powerBits, uint8_t modeBits, uint8_t fanBits, uint8_t tempCode,
               uint8_t vdirCode, uint8_t hdirCode, uint8_t light, uint8_t fahr, uint8_t turbo,
               uint8_t dry, uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
               char* out);

#endif
