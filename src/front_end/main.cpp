// irbeam: sends the stored Gree air-conditioner state, updated by the command
// line, as one infrared frame.
#include "options.h"
#include "run_sequence.h"
#include "settings_store.h"

int main(int argc, char** argv) {
    lock_settings();
    RunState state;
    load_settings(state);
    apply_options(argc, argv, state);
    return run_sequence(state);
}
