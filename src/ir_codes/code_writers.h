// A signal written in the code forms that other infrared senders read. Each
// takes microsecond durations, marks at even indices, ending with a space.
#ifndef IRBEAM_CODE_WRITERS_H
#define IRBEAM_CODE_WRITERS_H

#include <cstdint>
#include <cstdio>

// "+9600 -4700 +720 ..." on one line, ending with the last mark.
void writeRaw(FILE* out, const int* durations, int count);

// "carrier N", then one "pulse N" or "space N" per line, ending with the
// last pulse.
void writeMode2(FILE* out, int carrierHz, const int* durations, int count);

// A learned Pronto code: 0000, the carrier's frequency word, the number of
// burst pairs, 0000 (no repeat part), then every duration in carrier periods.
void writePronto(FILE* out, int carrierHz, const int* durations, int count);

// The most bytes of a Broadlink packet written here, and of its text.
constexpr int BROADLINK_BYTES = 1024;
constexpr int BROADLINK_CODE_SIZE = (BROADLINK_BYTES + 2) / 3 * 4 + 1;

// Writes into `packet` (BROADLINK_BYTES) a Broadlink infrared packet that
// sends the signal once, its final space replaced by the usual long trailer:
// its size, or -1 when the signal does not fit.
int broadlinkPacket(const int* durations, int count, uint8_t* packet);

// Writes into `code` (BROADLINK_CODE_SIZE) the base64 text of a Broadlink
// infrared packet as above. False when the signal does not fit in a packet.
bool broadlinkCode(const int* durations, int count, char* code);

#endif
