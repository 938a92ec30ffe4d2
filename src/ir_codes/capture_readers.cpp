#include "capture_readers.h"

#include <resolv.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "code_units.h"

namespace {

constexpr int64_t LONGEST_US = 100000000;  // 100 s: a duration beyond is a misreading

// Carrier edges of one burst follow each other within a period or two; a
// longer low time is a space.
constexpr int64_t LONGEST_CARRIER_GAP_NS = 100000;

// A dump longer than this (11.6 days) is a misreading too; below it no sum
// of times can overflow.
constexpr int64_t LATEST_NS = 1000000000000000;

CaptureForm fail(Capture& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
CaptureForm fail(Capture& c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(c.error, sizeof c.error, format, args);
    va_end(args);
    return CAPTURE_UNKNOWN;
}

void startCapture(Capture& c) {
    c.count = 0;
    c.carrierHz = 0;
    c.truncated = false;
    c.error[0] = '\0';
}

// Marks at even indices: a leading space is idle time, and a mark or space
// that follows one of its own kind lengthens it.
// Once the buffer is full the rest is dropped whole.
void addDuration(Capture& c, bool mark, int64_t us) {
    if (us <= 0 || c.truncated) return;
    if (c.count == 0 && !mark) return;
    const bool lastIsMark = c.count % 2 == 1;
    if (c.count > 0 && lastIsMark == mark) {
        us += c.durations[c.count - 1];
        --c.count;
    } else if (c.count == CAPTURE_CAPACITY) {
        c.truncated = true;
        return;
    }
    c.durations[c.count++] = static_cast<int32_t>(us < INT32_MAX ? us : INT32_MAX);
}

// --- text tokens -------------------------------------------------------------

struct Token {
    const char* start;
    int length;
    int line;
};

// The next whitespace-separated token at or after `at`; length 0 at the end.
Token nextToken(const char*& at, int& line) {
    while (*at != '\0' && std::isspace(static_cast<unsigned char>(*at))) {
        if (*at == '\n') ++line;
        ++at;
    }
    const char* start = at;
    while (*at != '\0' && !std::isspace(static_cast<unsigned char>(*at))) ++at;
    return {start, static_cast<int>(at - start), line};
}

bool tokenIs(const Token& t, const char* word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(t.length) == n && std::strncmp(t.start, word, n) == 0;
}

// Text of 1 to `mostDigits` decimal digits and nothing else; at most 18
// digits fit.
bool decimal(const char* start, int length, int mostDigits, int64_t& value) {
    if (length <= 0 || length > mostDigits) return false;
    value = 0;
    for (int i = 0; i < length; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(start[i]))) return false;
        value = value * 10 + (start[i] - '0');
    }
    return true;
}

// A duration or a carrier: up to LONGEST_US.
bool tokenNumber(const char* start, int length, int64_t& value) {
    return decimal(start, length, 10, value) && value <= LONGEST_US;
}

bool isHexWord(const Token& t) {
    if (t.length != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t.start[i]))) return false;
    return true;
}

// "#N": N ticks.
bool tokenTicks(const Token& t, int64_t& ticks) {
    return decimal(t.start + 1, t.length - 1, 18, ticks);
}

void skipLine(const char*& at) {
    while (*at != '\0' && *at != '\n') ++at;
}

// --- ir-ctl and mode2 text ---------------------------------------------------

struct Keyword {
    const char* word;
    int kind;  // 1 mark, 0 space, -1 carrier
};

const Keyword irCtlKeywords[] = {
    {"pulse", 1},
    {"space", 0},
    {"timeout", 0},
    {"carrier", -1},
};

const Keyword* keywordOf(const Token& t) {
    for (const Keyword& k : irCtlKeywords)
        if (tokenIs(t, k.word)) return &k;
    return nullptr;
}

bool looksLikeIrCtl(const Token& first) {
    const char c = first.start[0];
    return c == '+' || c == '-' || c == '#' || keywordOf(first) != nullptr;
}

CaptureForm readIrCtl(const char* text, Capture& c) {
    int line = 1;
    for (const char* at = text;;) {
        const Token t = nextToken(at, line);
        if (t.length == 0) break;
        int64_t value;
        if (t.start[0] == '#') {
            at = t.start;
            skipLine(at);
        } else if (t.start[0] == '+' || t.start[0] == '-') {
            if (!tokenNumber(t.start + 1, t.length - 1, value))
                return fail(c, "line %d: `%.*s' is no duration", t.line, t.length, t.start);
            addDuration(c, t.start[0] == '+', value);
        } else if (const Keyword* k = keywordOf(t)) {
            const Token v = nextToken(at, line);
            if (!tokenNumber(v.start, v.length, value))
                return fail(c, "line %d: %s needs a number, not `%.*s'", t.line, k->word, v.length,
                            v.start);
            if (k->kind < 0)
                c.carrierHz = static_cast<int>(value);
            else
                addDuration(c, k->kind == 1, value);
        } else {
            return fail(c, "line %d: `%.*s' is neither a duration nor a keyword", t.line, t.length,
                        t.start);
        }
    }
    if (c.count == 0) return fail(c, "the ir-ctl text holds no pulse");
    return CAPTURE_IR_CTL;
}

// --- Pronto --------------------------------------------------------------------

constexpr int PRONTO_MOST_WORDS = 4 + 2 * 2048;

CaptureForm readPronto(const char* text, Capture& c) {
    uint16_t prontoWords[PRONTO_MOST_WORDS];
    int line = 1, count = 0;
    for (const char* at = text;;) {
        const Token t = nextToken(at, line);
        if (t.length == 0) break;
        if (!isHexWord(t))
            return fail(c, "Pronto word %d, `%.*s', is not four hex digits", count + 1, t.length,
                        t.start);
        if (count == PRONTO_MOST_WORDS) return fail(c, "more Pronto words than %d", count);
        prontoWords[count++] = static_cast<uint16_t>(std::strtoul(t.start, nullptr, 16));
    }
    if (count < 4) return fail(c, "a Pronto code has at least four words, not %d", count);
    if (prontoWords[0] != PRONTO_LEARNED)
        return fail(c, "Pronto code of kind %04X, not a learned one (0000)", prontoWords[0]);
    if (prontoWords[1] == 0) return fail(c, "Pronto frequency word 0000");
    const int pairs = prontoWords[2] + prontoWords[3];
    if (count != 4 + 2 * pairs)
        return fail(c, "the Pronto code announces %d burst pairs in %d words, but holds %d words",
                    pairs, 4 + 2 * pairs, count);
    const double periodUs = prontoWords[1] * PRONTO_UNIT_US;
    c.carrierHz = static_cast<int>(std::lround(1e6 / periodUs));
    // The part sent once, then the repeated part, each once.
    for (int i = 4; i < count; ++i)
        addDuration(c, i % 2 == 0, std::llround(prontoWords[i] * periodUs));
    if (c.count == 0) return fail(c, "the Pronto code holds no pulse");
    return CAPTURE_PRONTO;
}

// --- Broadlink -------------------------------------------------------------

constexpr int BROADLINK_MOST_BYTES = 32768;

int64_t usOfBroadlinkUnits(int64_t units) {
    return (units * BROADLINK_PER_US + BROADLINK_UNITS / 2) / BROADLINK_UNITS;
}

CaptureForm readBroadlink(const char* text, Capture& c) {
    uint8_t broadlinkPacket[BROADLINK_MOST_BYTES];
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (std::strncmp(text, "b64:", 4) == 0) text += 4;
    const int size = b64_pton(text, broadlinkPacket, sizeof broadlinkPacket);
    if (size < 0) return fail(c, "not in any known form (ir-ctl text, Pronto, Broadlink, VCD)");
    if (size < BROADLINK_HEADER) return fail(c, "a Broadlink code of %d bytes has no header", size);
    if (broadlinkPacket[0] != BROADLINK_INFRARED)
        return fail(c, "Broadlink code of kind %02X, not infrared (26)", broadlinkPacket[0]);
    const int length = broadlinkPacket[2] | broadlinkPacket[3] << 8;
    if (BROADLINK_HEADER + length > size)
        return fail(c, "the Broadlink code announces %d bytes but holds %d", length,
                    size - BROADLINK_HEADER);
    const int end = BROADLINK_HEADER + length;
    bool mark = true;
    for (int at = BROADLINK_HEADER; at < end; mark = !mark) {
        int64_t units = broadlinkPacket[at++];
        if (units == 0) {
            // Learned codes come padded with zero bytes to a whole block.
            if (at + 2 > end) break;
            units = broadlinkPacket[at] << 8 | broadlinkPacket[at + 1];
            at += 2;
        }
        addDuration(c, mark, usOfBroadlinkUnits(units));
    }
    if (c.count == 0) return fail(c, "the Broadlink code holds no pulse");
    return CAPTURE_BROADLINK;
}

// --- value change dumps ------------------------------------------------------

struct TimeUnit {
    const char* name;
    int64_t ns;
};

const TimeUnit timeUnits[] = {{"s", 1000000000}, {"ms", 1000000}, {"us", 1000}, {"ns", 1}};

// "1 us", "10ns", "100 ms": nanoseconds per tick, or 0.
int64_t nsPerTick(const char*& at, int& line) {
    Token t = nextToken(at, line);
    int64_t count = 0;
    int digits = 0;
    while (digits < t.length && std::isdigit(static_cast<unsigned char>(t.start[digits]))) ++digits;
    // 1, 10 or 100: any other number of digits is wrong before it is read.
    if (!decimal(t.start, digits, 3, count) || (count != 1 && count != 10 && count != 100))
        return 0;
    Token unit = {t.start + digits, t.length - digits, t.line};
    if (unit.length == 0) unit = nextToken(at, line);
    for (const TimeUnit& u : timeUnits)
        if (tokenIs(unit, u.name)) return count * u.ns;
    return 0;
}

// The carrier's bursts become marks: a mark runs from a burst's first rising
// edge to its last falling edge, a space from there to the next burst or to
// the end of the dump.
struct Demodulator {
    int64_t burstStart;
    int64_t lastFall;
    bool level;
};

void endBurst(Capture& c, const Demodulator& pin, int64_t until) {
    addDuration(c, true, (pin.lastFall - pin.burstStart + 500) / 1000);
    addDuration(c, false, (until - pin.lastFall + 500) / 1000);
}

void pinEdge(Capture& c, Demodulator& pin, bool high, int64_t ns) {
    if (high == pin.level) return;
    pin.level = high;
    if (!high) {
        pin.lastFall = ns;
    } else if (pin.burstStart < 0) {
        pin.burstStart = ns;
    } else if (ns - pin.lastFall > LONGEST_CARRIER_GAP_NS) {
        endBurst(c, pin, ns);
        pin.burstStart = ns;
    }
}

CaptureForm readVcd(const char* text, Capture& c) {
    int line = 1;
    int64_t tick = 0, now = 0;
    char id[32] = "";
    bool inDefinitions = true;
    Demodulator pin{-1, -1, false};
    for (const char* at = text;;) {
        Token t = nextToken(at, line);
        if (t.length == 0) break;
        if (tokenIs(t, "$timescale")) {
            tick = nsPerTick(at, line);
            if (tick == 0)
                return fail(c, "line %d: a timescale other than 1, 10 or 100 s, ms, us or ns",
                            t.line);
        } else if (tokenIs(t, "$var")) {
            // $var wire 1 ID name $end: the first signal is the pin.
            nextToken(at, line);
            nextToken(at, line);
            const Token ident = nextToken(at, line);
            if (id[0] == '\0' && ident.length > 0 && ident.length < static_cast<int>(sizeof id))
                std::snprintf(id, sizeof id, "%.*s", ident.length, ident.start);
        } else if (tokenIs(t, "$enddefinitions")) {
            inDefinitions = false;
        } else if (tokenIs(t, "$comment")) {
            while (t.length > 0 && !tokenIs(t, "$end")) t = nextToken(at, line);
        } else if (inDefinitions || t.start[0] == '$') {
            continue;  // other definitions, and the $dumpvars brackets around values
        } else if (t.start[0] == '#') {
            int64_t stamp;
            if (!tokenTicks(t, stamp))
                return fail(c, "line %d: `%.*s' is no time", t.line, t.length, t.start);
            if (tick == 0) return fail(c, "line %d: a time before any $timescale", t.line);
            if (stamp > LATEST_NS / tick) return fail(c, "line %d: a time beyond reach", t.line);
            if (stamp * tick < now) return fail(c, "line %d: time goes backwards", t.line);
            now = stamp * tick;
        } else if ((t.start[0] == '0' || t.start[0] == '1') && t.length > 1) {
            const size_t idLength = static_cast<size_t>(t.length - 1);
            if (idLength == std::strlen(id) && std::strncmp(t.start + 1, id, idLength) == 0)
                pinEdge(c, pin, t.start[0] == '1', now);
        }
    }
    if (tick == 0) return fail(c, "the value change dump has no $timescale");
    if (pin.level) return fail(c, "the pin is left high at the end of the dump");
    if (pin.burstStart >= 0) endBurst(c, pin, now);
    if (c.count == 0) return fail(c, "the pin never goes high");
    return CAPTURE_VCD;
}

}  // namespace

const char* captureFormName(CaptureForm form) {
    switch (form) {
    case CAPTURE_IR_CTL: return "ir-ctl text";
    case CAPTURE_PRONTO: return "Pronto hex";
    case CAPTURE_BROADLINK: return "Broadlink code";
    case CAPTURE_VCD: return "value change dump";
    case CAPTURE_UNKNOWN: break;
    }
    return "unknown";
}

CaptureForm readCapture(const char* text, Capture& capture) {
    startCapture(capture);
    int line = 1;
    const char* at = text;
    const Token first = nextToken(at, line);
    if (first.length == 0) return fail(capture, "the input is empty");
    const CaptureForm form = first.start[0] == '$'   ? CAPTURE_VCD
                             : looksLikeIrCtl(first) ? CAPTURE_IR_CTL
                             : isHexWord(first)      ? CAPTURE_PRONTO
                                                     : CAPTURE_BROADLINK;
    return readCaptureAs(form, text, capture);
}

CaptureForm readCaptureAs(CaptureForm form, const char* text, Capture& capture) {
    startCapture(capture);
    switch (form) {
    case CAPTURE_IR_CTL: return readIrCtl(text, capture);
    case CAPTURE_PRONTO: return readPronto(text, capture);
    case CAPTURE_BROADLINK: return readBroadlink(text, capture);
    case CAPTURE_VCD: return readVcd(text, capture);
    case CAPTURE_UNKNOWN: break;
    }
    return fail(capture, "no form to read");
}
