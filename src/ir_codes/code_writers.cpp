#include "code_writers.h"

#include <resolv.h>

#include <cmath>
#include <cstdint>

#include "code_units.h"

namespace {

// The last space is dropped: a sender ends with the last mark anyway, and
// ir-ctl warns about a trailing space.
int withoutTrailingSpace(int count) { return count % 2 == 0 ? count - 1 : count; }

// Frequency word and the length of one carrier period it stands for.
struct ProntoCarrier {
    long word;
    double periodUs;
};

ProntoCarrier prontoCarrier(int carrierHz) {
    const long word = std::lround(1e6 / (carrierHz * PRONTO_UNIT_US));
    return {word, static_cast<double>(word) * PRONTO_UNIT_US};
}

// Appends one duration: a byte, or 0x00 and two bytes big-endian when the
// value needs more than one. 0 takes the long form, since a 0x00 byte
// always announces it. False when the packet is full.
bool appendUnits(uint8_t* packet, int& at, long units) {
    if (units > 0 && units <= 0xFF) {
        if (at + 1 > BROADLINK_BYTES) return false;
        packet[at++] = static_cast<uint8_t>(units);
        return true;
    }
    if (units > 0xFFFF || at + 3 > BROADLINK_BYTES) return false;
    packet[at++] = 0;
    packet[at++] = static_cast<uint8_t>(units >> 8);
    packet[at++] = static_cast<uint8_t>(units & 0xFF);
    return true;
}

long broadlinkUnits(int us) {
    return static_cast<long>((us * BROADLINK_UNITS + BROADLINK_PER_US / 2) / BROADLINK_PER_US);
}

}  // namespace

void writeRaw(FILE* out, const int* durations, int count) {
    const int sent = withoutTrailingSpace(count);
    for (int i = 0; i < sent; ++i)
        std::fprintf(out, "%s%c%d", i ? " " : "", i % 2 ? '-' : '+', durations[i]);
    std::fputc('\n', out);
}

void writeMode2(FILE* out, int carrierHz, const int* durations, int count) {
    std::fprintf(out, "carrier %d\n", carrierHz);
    const int sent = withoutTrailingSpace(count);
    for (int i = 0; i < sent; ++i)
        std::fprintf(out, "%s %d\n", i % 2 ? "space" : "pulse", durations[i]);
}

void writePronto(FILE* out, int carrierHz, const int* durations, int count) {
    const ProntoCarrier carrier = prontoCarrier(carrierHz);
    std::fprintf(out, "%04X %04lX %04X %04X", PRONTO_LEARNED, carrier.word,
                 static_cast<unsigned>((count + 1) / 2), 0u);
    for (int i = 0; i < count; ++i)
        std::fprintf(out, " %04lX", std::lround(durations[i] / carrier.periodUs));
    // A signal that ends with a mark still needs the pair's off time.
    if (count % 2 != 0) std::fputs(" 0000", out);
    std::fputc('\n', out);
}

int broadlinkPacket(const int* durations, int count, uint8_t* packet) {
    int at = BROADLINK_HEADER;
    const int sent = withoutTrailingSpace(count);
    for (int i = 0; i < sent; ++i)
        if (!appendUnits(packet, at, broadlinkUnits(durations[i]))) return -1;
    if (!appendUnits(packet, at, BROADLINK_TRAILER)) return -1;
    const int length = at - BROADLINK_HEADER;
    packet[0] = BROADLINK_INFRARED;
    packet[1] = 0;  // sent once, no repeats
    packet[2] = static_cast<uint8_t>(length & 0xFF);
    packet[3] = static_cast<uint8_t>(length >> 8);
    return at;
}

bool broadlinkCode(const int* durations, int count, char* code) {
    uint8_t packet[BROADLINK_BYTES];
    const int size = broadlinkPacket(durations, count, packet);
    return size > 0 && b64_ntop(packet, static_cast<size_t>(size), code, BROADLINK_CODE_SIZE) >= 0;
}
