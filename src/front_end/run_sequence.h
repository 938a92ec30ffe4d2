// The second half of a run: encode the settings, transmit, set the status.
#ifndef IRBEAM_RUN_SEQUENCE_H
#define IRBEAM_RUN_SEQUENCE_H

#include <cstdint>

#include "options.h"

// The symbol string of the frame being sent.
extern char message[100];

// Degrees Celsius, truncated toward zero and kept within 16..30.
uint8_t celsiusFromFahrenheit(int32_t tempF);

// A set temperature as a frame carries it.
struct SetPoint {
    uint8_t celsius;   // 16..30
    uint8_t halfStep;  // 1: half a degree more, for a unit that shows Fahrenheit
};

// As the unit's own remote sends it: with the unit in Fahrenheit (fahr 1)
// the step of the remote's table (61 and 86 °F at the ends), otherwise the
// nearest whole degree Celsius within 16..30.
SetPoint exactSetPoint(int32_t tempF, int32_t fahr);

// Mode letter to mode code: c 3, h 2, f 5, d 4, anything else 1 (auto).
int modeCodeOf(int32_t modeLetter);

// Prints the durations fourteen to a line.
void traceRawTiming(const int* durations, int count);

// Sends the frame for model 3 on GPIO 27 and returns the exit status.
int run_sequence(const RunState& state);

#endif
