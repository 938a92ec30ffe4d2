// A signal written in the code forms that other infrared senders read. Each
// takes microsecond durations, marks at even indices, ending with a space.
#ifndef IRBEAM_CODE_WRITERS_H
#define IRBEAM_CODE_WRITERS_H

#include <cstdio>

// "+9600 -4700 +720 ..." on one line, ending with the last mark.
void writeRaw(FILE* out, const int* durations, int count);

// "carrier N", then one "pulse N" or "space N" per line, ending with the
// last pulse.
void writeMode2(FILE* out, int carrierHz, const int* durations, int count);

// A learned Pronto code: 0000, the carrier's frequency word, the number of
// burst pairs, 0000 (no repeat part), then every duration in carrier periods.
void writePronto(FILE* out, int carrierHz, const int* durations, int count);

// The base64 text of a Broadlink infrared packet that sends the signal once,
// its final space replaced by the usual long trailer; valid until the next
// call. Null when the signal does not fit in a packet.
const char* broadlinkCode(const int* durations, int count);

#endif
