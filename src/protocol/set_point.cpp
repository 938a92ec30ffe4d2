#include "set_point.h"

#include <algorithm>
#include <cmath>

#include "gree_protocol.h"

namespace {

// The unit's own remote in Fahrenheit: the Celsius code of the nearest step
// and a half-degree bit. Kept as the remotes send it: the 61 °F row is where
// any formula that fits the other rows goes wrong.
const SetPoint fahrenheitSteps[REMOTE_FAHRENHEIT_HIGHEST - REMOTE_FAHRENHEIT_LOWEST + 1] = {
    {16, 0}, {17, 0}, {17, 1}, {18, 0}, {18, 1}, {19, 0}, {19, 1}, {20, 0}, {21, 0},  // 61..69
    {21, 1}, {22, 0}, {22, 1}, {23, 0}, {23, 1}, {24, 0}, {24, 1}, {25, 0}, {26, 0},  // 70..78
    {26, 1}, {27, 0}, {27, 1}, {28, 0}, {28, 1}, {29, 0}, {29, 1}, {30, 0},           // 79..86
};

bool sends(SetPoint p, SetPoint wanted, bool withHalfStep) {
    return p.celsius == wanted.celsius && (!withHalfStep || p.halfStep == wanted.halfStep);
}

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

SetPoint setPointFor(int32_t tempF, int32_t fahr, SetpointRule rule) {
    return rule == SETPOINT_EXACT ? exactSetPoint(tempF, fahr)
                                  : SetPoint{celsiusFromFahrenheit(tempF), 0};
}

int32_t fahrenheitSending(SetPoint wanted, int32_t fahr, SetpointRule rule,
                          const FahrenheitSearch& search) {
    const auto tries = [&](int64_t f) {
        return f >= search.lowest && f <= search.highest &&
               sends(setPointFor(static_cast<int32_t>(f), fahr, rule), wanted, search.withHalfStep);
    };
    // Widened: a start near the ends of int32_t must not overflow.
    const int64_t start = search.start;
    const int64_t farthest = static_cast<int64_t>(search.highest) - search.lowest;
    for (int64_t distance = 0; distance <= farthest; ++distance) {
        if (tries(start - distance)) return static_cast<int32_t>(start - distance);
        if (distance != 0 && tries(start + distance)) return static_cast<int32_t>(start + distance);
    }
    return -1;
}

int32_t remoteFahrenheit(SetPoint wanted) {
    return fahrenheitSending(
        wanted, 1, SETPOINT_EXACT,
        {REMOTE_FAHRENHEIT_LOWEST, REMOTE_FAHRENHEIT_LOWEST, REMOTE_FAHRENHEIT_HIGHEST, true});
}
