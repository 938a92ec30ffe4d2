// Test helper: reads a Gree symbol string back into its eight frame bytes.
#ifndef IRBEAM_TESTS_FRAME_DECODE_H
#define IRBEAM_TESTS_FRAME_DECODE_H

#include <array>
#include <cstdint>
#include <string>

using Frame = std::array<uint8_t, 8>;

// Fills `frame` and returns "" when `symbols` has the exact shape of a frame
// (header, 32 bits, "010W", 32 bits, "E"); otherwise returns what is wrong.
std::string decodeSymbols(const std::string& symbols, Frame& frame);

// "49 09 20 ..." for readable failure messages.
std::string hexFrame(const Frame& frame);

#endif
