// From the settings to the frame: the set point, the mode code and the
// symbol string of model 3, the protocol that every program here speaks.
#ifndef IRBEAM_STATE_FRAME_H
#define IRBEAM_STATE_FRAME_H

#include <cstdint>

constexpr int IRBEAM_MODEL = 3;
// The carrier that the frame is sent on.
constexpr int IRBEAM_CARRIER_HZ = 38000;
constexpr int IRBEAM_DUTY_PERCENT = 50;

// Degrees Celsius, truncated toward zero and kept within 16..30.
uint8_t celsiusFromFahrenheit(int32_t tempF);

// A set temperature as a frame carries it.
struct SetPoint {
    uint8_t celsius;   // 16..30
    uint8_t halfStep;  // 1: half a degree more, for a unit that shows Fahrenheit
};

// The range of the unit's own remote in Fahrenheit.
constexpr int REMOTE_FAHRENHEIT_LOWEST = 61;
constexpr int REMOTE_FAHRENHEIT_HIGHEST = 86;

// As the unit's own remote sends it: with the unit in Fahrenheit (fahr 1)
// the step of the remote's table (its range's ends beyond), otherwise the
// nearest whole degree Celsius within 16..30.
SetPoint exactSetPoint(int32_t tempF, int32_t fahr);

// The set point of the settings by the configuration's conversion.
SetPoint setPointOf(const int32_t* setting);

// Mode letter to mode code: c 3, h 2, f 5, d 4, anything else 1 (auto).
int modeCodeOf(int32_t modeLetter);

// Writes the symbol string (GREE_SYMBOLS characters and a NUL) of the frame
// for the settings, the power and a fan speed (0 auto, 1 to 3), with the set
// temperature given as `setPoint`.
void encodeState(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                 char* symbols);

// The same frame as durations, left in rawIRsignal[0..rsp); returns rsp.
int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint);

#endif
