// The second half of a run: encode the settings, transmit, set the status.
#ifndef IRBEAM_RUN_SEQUENCE_H
#define IRBEAM_RUN_SEQUENCE_H

#include <cstdint>

#include "options.h"
#include "state_frame.h"

// The symbol string of the frame being sent.
extern char message[100];

// Prints the durations fourteen to a line.
void traceRawTiming(const int* durations, int count);

// Sends the frame for model 3 on GPIO 27 and returns the exit status.
int run_sequence(const RunState& state);

#endif
