#include "state_frame.h"

#include <algorithm>
#include <cmath>

#include "ir_timing.h"
#include "setting_table.h"

namespace {

uint8_t low8(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

// The unit's own remote in Fahrenheit: the Celsius code of the nearest step
// and a half-degree bit. Kept as the remotes send it: the 61 °F row is where
// any formula that fits the other rows goes wrong.
const SetPoint fahrenheitSteps[REMOTE_FAHRENHEIT_HIGHEST - REMOTE_FAHRENHEIT_LOWEST + 1] = {
    {16, 0}, {17, 0}, {17, 1}, {18, 0}, {18, 1}, {19, 0}, {19, 1}, {20, 0}, {21, 0},  // 61..69
    {21, 1}, {22, 0}, {22, 1}, {23, 0}, {23, 1}, {24, 0}, {24, 1}, {25, 0}, {26, 0},  // 70..78
    {26, 1}, {27, 0}, {27, 1}, {28, 0}, {28, 1}, {29, 0}, {29, 1}, {30, 0},           // 79..86
};

struct ModeCode {
    char letter;
    int code;
};
const ModeCode modeCodes[] = {{'c', 3}, {'h', 2}, {'f', 5}, {'d', 4}};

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

SetPoint setPointOf(const int32_t* setting, SetpointRule rule) {
    return rule == SETPOINT_EXACT ? exactSetPoint(setting[S_TEMPF], setting[S_FAHR])
                                  : SetPoint{celsiusFromFahrenheit(setting[S_TEMPF]), 0};
}

int modeCodeOf(int32_t modeLetter) {
    for (const ModeCode& m : modeCodes)
        if (m.letter == modeLetter) return m.code;
    return 1;
}

GreeCommand commandOf(const int32_t* s, int32_t power, uint8_t fan, SetPoint setPoint,
                      TurboRule turbo) {
    GreeCommand c = {};
    c.power = low8(power);
    c.modeCode = low8(modeCodeOf(s[S_MODE]));
    c.fan = fan;
    c.tempC = setPoint.celsius;
    c.vdir = low8(s[S_VDIR]);
    c.hdir = low8(s[S_HDIR]);
    c.light = low8(s[S_LIGHT]);
    c.fahr = low8(s[S_FAHR]);
    c.turbo = turbo == TURBO_SEND ? low8(s[S_TURBO]) : 0;
    c.dry = low8(s[S_DRY]);
    c.health = low8(s[S_HEALTH]);
    c.airchange = low8(s[S_AIRCHANGE]);
    c.tempdisplay = low8(s[S_TDISP]);
    c.sleep = low8(s[S_SLEEP]);
    c.halfStep = setPoint.halfStep;
    return c;
}

void frameOf(const GreeCommand& command, uint8_t* frame) {
    greeFrameOf(greeCodesOf(command, IRBEAM_MODEL), IRBEAM_MODEL, frame);
}

void encodeState(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                 char* symbols, TurboRule turbo) {
    uint8_t frame[GREE_FRAME_BYTES];
    frameOf(commandOf(setting, power, fan, setPoint, turbo), frame);
    greeSymbolsOf(frame, symbols);
}

int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                    int32_t* durations, TurboRule turbo) {
    char symbols[GREE_SYMBOLS + 1];
    encodeState(setting, power, fan, setPoint, symbols, turbo);
    return symbolDurations(symbols, durations, GREE_DURATIONS);
}
