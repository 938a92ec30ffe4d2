// Test helper: the program's own frame readers, with strings for readable
// failure messages.
#ifndef IRBEAM_TESTS_FRAME_DECODE_H
#define IRBEAM_TESTS_FRAME_DECODE_H

#include <array>
#include <cstdint>
#include <string>

using Frame = std::array<uint8_t, 8>;

// Fills `frame` and returns "" when `symbols` has the exact shape of a frame
// (header, 32 bits, "010W", 32 bits, "E"); otherwise returns what is wrong.
std::string decodeSymbols(const std::string& symbols, Frame& frame);

// "49 09 20 ...".
std::string hexFrame(const Frame& frame);

// The frame of an irbeam -V trace's symbol line, as bytes; all zero when
// the trace has none.
Frame tracedFrame(const std::string& out);

// The first frame in a capture in any form that irbeam-decode reads (a
// value change dump, ir-ctl text, Pronto, Broadlink), as hex; otherwise what
// is wrong, starting with "bad".
std::string frameOfCapture(const std::string& text);

#endif
