#include "state_frame.h"

#include <algorithm>
#include <cmath>

#include "GreeHeatpumpIR.h"
#include "config_file.h"
#include "raw_timing.h"
#include "setting_options.h"

namespace {

char symbols[GREE_SYMBOLS + 1];

uint8_t low8(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

// The unit's own remote in Fahrenheit: the Celsius code of the nearest step
// and a half-degree bit. Kept as the remotes send it: the 61 °F row is where
// any formula that fits the other rows goes wrong.
const SetPoint fahrenheitSteps[REMOTE_FAHRENHEIT_HIGHEST - REMOTE_FAHRENHEIT_LOWEST + 1] = {
    {16, 0}, {17, 0}, {17, 1}, {18, 0}, {18, 1}, {19, 0}, {19, 1}, {20, 0}, {21, 0},  // 61..69
    {21, 1}, {22, 0}, {22, 1}, {23, 0}, {23, 1}, {24, 0}, {24, 1}, {25, 0}, {26, 0},  // 70..78
    {26, 1}, {27, 0}, {27, 1}, {28, 0}, {28, 1}, {29, 0}, {29, 1}, {30, 0},           // 79..86
};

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

SetPoint exactSetPoint(int32_t tempF, int32_t fahr) {
    if (fahr == 1) {
        const int32_t row = std::clamp(tempF, REMOTE_FAHRENHEIT_LOWEST, REMOTE_FAHRENHEIT_HIGHEST);
        return fahrenheitSteps[row - REMOTE_FAHRENHEIT_LOWEST];
    }
    // The nearest whole degree, halves away from zero, judged before narrowing.
    const double celsius = (static_cast<double>(tempF) - 32.0) * (5.0 / 9.0);
    if (celsius < GREE_MIN_CELSIUS) return {GREE_MIN_CELSIUS, 0};
    if (celsius > GREE_MAX_CELSIUS) return {GREE_MAX_CELSIUS, 0};
    return {static_cast<uint8_t>(std::llround(celsius)), 0};
}

SetPoint setPointOf(const int32_t* setting) {
    return config.setpoint == SETPOINT_EXACT ? exactSetPoint(setting[S_TEMPF], setting[S_FAHR])
                                             : SetPoint{celsiusFromFahrenheit(setting[S_TEMPF]), 0};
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

void encodeState(const int32_t* s, int32_t power, uint8_t fan, SetPoint setPoint, char* symbols) {
    GreeSetModel(IRBEAM_MODEL);
    GreeSetHalfStep(setPoint.halfStep);
    // Turbo is sent as 0: the setting is stored but never sent.
    Greegenmesg(low8(power), low8(modeCodeOf(s[S_MODE])), fan, setPoint.celsius, low8(s[S_VDIR]),
                low8(s[S_HDIR]), low8(s[S_LIGHT]), low8(s[S_FAHR]), 0, low8(s[S_DRY]),
                low8(s[S_HEALTH]), low8(s[S_AIRCHANGE]), low8(s[S_TDISP]), low8(s[S_SLEEP]),
                symbols);
}

int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint) {
    encodeState(setting, power, fan, setPoint, symbols);
    rsp = 0;
    return gen_raw_timing(symbols);
}
