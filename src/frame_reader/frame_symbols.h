// A Gree symbol string ("Hh", 32 bits, "010W", 32 bits, "E") and the eight
// frame bytes it carries, each byte least significant bit first.
#ifndef IRBEAM_FRAME_SYMBOLS_H
#define IRBEAM_FRAME_SYMBOLS_H

#include <cstdint>

// Fills `frame` (GREE_FRAME_BYTES) and returns null when `symbols` has the
// exact shape of a frame; otherwise returns what is wrong, valid until the
// next call.
const char* frameFromSymbols(const char* symbols, uint8_t* frame);

// "49 09 20 58 01 01 00 40": room for the eight bytes and the NUL.
constexpr int FRAME_HEX_SIZE = 3 * 8;
void frameHex(const uint8_t* frame, char* text);

#endif
