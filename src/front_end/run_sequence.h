// The second half of a run: encode the settings, transmit, set the status.
#ifndef IRBEAM_RUN_SEQUENCE_H
#define IRBEAM_RUN_SEQUENCE_H

#include "config_file.h"
#include "options.h"
#include "state_frame.h"
#include "transmitter.h"

// The symbol string of the frame being sent.
extern char message[100];

// What the installation fixes for a run.
struct RunSetup {
    SetpointRule setpoint;
    TransmitterSetup transmitter;
    TurboRule turbo = TURBO_IGNORE;
    // The emitter and its broker; null: the local transmitter.
    const EmitterConfig* emitter = nullptr;
    const MqttConfig* mqtt = nullptr;
};

// Prints the durations fourteen to a line.
void traceRawTiming(const int* durations, int count);

// Sends the frame for model 3 and returns the exit status.
int run_sequence(const RunState& state, const RunSetup& setup);

#endif
