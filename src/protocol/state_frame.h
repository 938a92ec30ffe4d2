// From the settings to the frame: the set point, the mode code and the frame
// of model 3, the protocol that every program here speaks.
#ifndef IRBEAM_STATE_FRAME_H
#define IRBEAM_STATE_FRAME_H

#include <cstdint>

#include "gree_protocol.h"

constexpr int IRBEAM_MODEL = 3;
// The carrier that the frame is sent on.
constexpr int IRBEAM_CARRIER_HZ = 38000;
constexpr int IRBEAM_DUTY_PERCENT = 50;

// How a set temperature in °F becomes the frame's °C.
enum SetpointRule : uint8_t {
    SETPOINT_TRUNCATE,  // whole °C by dropping the fraction, as always
    SETPOINT_EXACT,     // as the unit's own remote: every whole °F from 61 to 86
};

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

// The set point of the settings (the rows of the setting table) by the rule.
SetPoint setPointOf(const int32_t* setting, SetpointRule rule);

// Mode letter to mode code: c 3, h 2, f 5, d 4, anything else 1 (auto).
int modeCodeOf(int32_t modeLetter);

// Whether a frame carries the stored turbo setting, or turbo off as it
// always has.
enum TurboRule : uint8_t { TURBO_IGNORE, TURBO_SEND };

// The command of the settings, the power and a fan speed (0 auto, 1 to 3),
// each reduced to its low 8 bits as the run has always sent them.
GreeCommand commandOf(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                      TurboRule turbo = TURBO_IGNORE);

// The frame's eight bytes for the command, by model 3.
void frameOf(const GreeCommand& command, uint8_t* frame);

// Writes the symbol string (GREE_SYMBOLS characters and a NUL) of that frame.
void encodeState(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                 char* symbols, TurboRule turbo = TURBO_IGNORE);

// The same frame as durations (GREE_DURATIONS of them) in `durations`;
// returns their number.
int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                    int32_t* durations, TurboRule turbo = TURBO_IGNORE);

#endif
