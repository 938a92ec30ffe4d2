// The set temperature both ways: a whole °F as the frame's °C and half-step
// bit by either conversion, and back to the °F that gives a frame's set
// point. Every program that reads a frame asks the same search, so that the
// decoder, the bridge and the frame builder never disagree.
#ifndef IRBEAM_SET_POINT_H
#define IRBEAM_SET_POINT_H

#include <cstdint>

// How a set temperature in °F becomes the frame's °C.
enum SetpointRule : uint8_t {
    SETPOINT_TRUNCATE,  // whole °C by dropping the fraction, as always
    SETPOINT_EXACT,     // as the unit's own remote: every whole °F from 61 to 86
};

// A set temperature as a frame carries it.
struct SetPoint {
    uint8_t celsius;   // 16..30
    uint8_t halfStep;  // 1: half a degree more, for a unit that shows Fahrenheit
};

// The range of the unit's own remote in Fahrenheit.
constexpr int REMOTE_FAHRENHEIT_LOWEST = 61;
constexpr int REMOTE_FAHRENHEIT_HIGHEST = 86;

// Degrees Celsius, truncated toward zero and kept within 16..30.
uint8_t celsiusFromFahrenheit(int32_t tempF);

// As the unit's own remote sends it: with the unit in Fahrenheit (fahr 1)
// the step of the remote's table (its range's ends beyond), otherwise the
// nearest whole degree Celsius within 16..30.
SetPoint exactSetPoint(int32_t tempF, int32_t fahr);

// The set point of a °F and the unit flag by the rule.
SetPoint setPointFor(int32_t tempF, int32_t fahr, SetpointRule rule);

// Where to look for the °F of a set point: from `start` outward (start,
// start - 1, start + 1, start - 2, ...) within lowest..highest, and no
// farther from start than the range is wide; the half step is compared only
// when asked.
struct FahrenheitSearch {
    int32_t start, lowest, highest;
    bool withHalfStep;
};

// The first °F of the search that the rule, with the unit flag `fahr`,
// sends as `wanted`; -1 when none does.
int32_t fahrenheitSending(SetPoint wanted, int32_t fahr, SetpointRule rule,
                          const FahrenheitSearch& search);

// The °F that the unit's own remote shows for this set point, or -1.
int32_t remoteFahrenheit(SetPoint wanted);

#endif
