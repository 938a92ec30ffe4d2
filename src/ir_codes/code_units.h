// The units and fixed bytes of the code forms that other infrared senders
// take: Pronto hex and Broadlink's packets.
#ifndef IRBEAM_CODE_UNITS_H
#define IRBEAM_CODE_UNITS_H

#include <cstdint>

// A Pronto frequency word counts units of this many microseconds per
// carrier period.
constexpr double PRONTO_UNIT_US = 0.241246;
constexpr uint16_t PRONTO_LEARNED = 0x0000;  // a modulated code of raw durations

// Broadlink durations count units of 2^-15 s: microseconds × 269 / 8192.
constexpr int64_t BROADLINK_UNITS = 269;
constexpr int64_t BROADLINK_PER_US = 8192;
constexpr uint8_t BROADLINK_INFRARED = 0x26;
constexpr int BROADLINK_HEADER = 4;  // kind, repeats, length (little-endian)
// The long space that ends a Broadlink code, in its units.
constexpr int BROADLINK_TRAILER = 0x0D05;

#endif
