// A Gree symbol string ("Hh", 32 bits, "010W", 32 bits, "E") and the eight
// frame bytes it carries, each byte least significant bit first.
#ifndef IRBEAM_FRAME_SYMBOLS_H
#define IRBEAM_FRAME_SYMBOLS_H

#include <cstdint>

// Room for what frameFromSymbols finds wrong.
constexpr int SYMBOL_FAULT_SIZE = 80;

// Fills `frame` (GREE_FRAME_BYTES) and returns true when `symbols` has the
// exact shape of a frame; otherwise writes what is wrong into `fault`.
bool frameFromSymbols(const char* symbols, uint8_t* frame, char* fault);

// "49 09 20 58 01 01 00 40": room for the eight bytes and the NUL.
constexpr int FRAME_HEX_SIZE = 3 * 8;
void frameHex(const uint8_t* frame, char* text);

#endif
