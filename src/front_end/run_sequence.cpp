#include "run_sequence.h"

#include <cstdio>

#include "GreeHeatpumpIR.h"
#include "raw_timing.h"
#include "transmitter.h"

char message[100];
static_assert(sizeof message >= GREE_SYMBOLS + 1, "a symbol string and its NUL must fit");

namespace {

constexpr int CARRIER_HZ = 38000;
constexpr int DUTY_PERCENT = 50;
constexpr int GREE_MODEL = 3;
constexpr int VALUES_PER_TRACE_LINE = 14;

uint8_t low8(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

uint8_t celsiusFromFahrenheit(int32_t tempF) {
    // Single precision first: above 2^24 °F its rounding is part of the result.
    const double celsius = (static_cast<double>(static_cast<float>(tempF)) - 32.0) * (5.0 / 9.0);
    // Clamped before any narrowing: a unit outside its range would read a
    // stray code, and the double's own comparison keeps negative values from
    // reaching an unsigned conversion.
    if (celsius < GREE_MIN_CELSIUS) return GREE_MIN_CELSIUS;
    if (celsius >= GREE_MAX_CELSIUS + 1) return GREE_MAX_CELSIUS;
    return static_cast<uint8_t>(celsius);
}

void traceRawTiming(const int* durations, int count) {
    for (int i = 0; i < count; ++i) {
        std::printf("%d", durations[i]);
        std::fputs(i == count - 1 ? "\n" : ", ", stdout);
        if (i % VALUES_PER_TRACE_LINE == VALUES_PER_TRACE_LINE - 1) std::putchar('\n');
    }
}

int modeCodeOf(int32_t modeLetter) {
    switch (modeLetter) {
    case 'c': return 3;
    case 'h': return 2;
    case 'f': return 5;
    case 'd': return 4;
    default: return 1;
    }
}

int run_sequence(const RunState& state) {
    const int32_t* s = state.setting;
    GreeSetModel(GREE_MODEL);
    const uint8_t tempC = celsiusFromFahrenheit(s[S_TEMPF]);
    if (state.verbosity) {
        std::printf("Sending IR to %s", Greemodel());
        std::printf(", info: %s\n", Greeinfo());
        std::printf("temperature = %d = %d\n", tempC, s[S_TEMPF]);
    }
    const int modeCode = modeCodeOf(s[S_MODE]);
    // Fan speed and turbo are sent as 0: no setting holds a fan speed, and
    // the turbo setting is stored but never sent.
    Greegenmesg(low8(state.power), low8(modeCode), 0, tempC, low8(s[S_VDIR]), low8(s[S_HDIR]),
                low8(s[S_LIGHT]), low8(s[S_FAHR]), 0, low8(s[S_DRY]), low8(s[S_HEALTH]),
                low8(s[S_AIRCHANGE]), low8(s[S_TDISP]), low8(s[S_SLEEP]), message);
    if (state.verbosity) std::printf("hdir %d %s\n", s[S_HDIR], message);
    gen_raw_timing(message);
    if (state.verbosity) traceRawTiming(rawIRsignal, rsp);
    return transmit({CARRIER_HZ, DUTY_PERCENT, rawIRsignal, rsp}, state.verbosity != 0);
}
