// Test helper: reads the simulated GPIO's value change dump back into the
// marks and spaces that were played, and those into a symbol string.
#ifndef IRBEAM_TESTS_VCD_DECODE_H
#define IRBEAM_TESTS_VCD_DECODE_H

#include <string>
#include <vector>

// Marks and spaces in microseconds: a mark lasts from the first rising edge of
// a carrier burst to its last falling edge, a space until the next burst or
// the end of the dump. Returns "" or what is wrong with the dump.
std::string playedFromVcd(const std::string& vcd, std::vector<long long>& durations);

// "Hh...E" from the played durations, by the nearest nominal length.
std::string symbolsFromPlayed(const std::vector<long long>& durations);

#endif
