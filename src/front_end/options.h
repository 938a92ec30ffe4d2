// The command line: loads the settings, applies the options from left to
// right and writes each changed setting at once.
#ifndef IRBEAM_OPTIONS_H
#define IRBEAM_OPTIONS_H

#include <cstdint>

#include "setting_table.h"

// What the option loop hands to the run sequence.
struct RunState {
    int32_t setting[SETTING_COUNT];  // "mode" holds the character code of its letter
    int32_t power;                   // from -p only, never stored
    int32_t verbosity;               // number of -V seen so far; tracing when nonzero
};

// Power on, tracing off, every setting read from its file.
void load_settings(RunState& state);

// Applies argv[1..argc-1], writing each changed setting with save_val.
// False, after the usage text, on a malformed command line: the options
// before it have taken effect.
bool apply_options(int argc, char** argv, RunState& state);

// The same loop over any way of keeping a changed setting.
using SaveSetting = void (*)(char* name, int value);
bool applyOptionsWith(int argc, char** argv, RunState& state, SaveSetting save);

#endif
