// irbeam: sends the stored Gree air-conditioner state, updated by the command
// line, as one infrared frame.
#include <csignal>

#include "options.h"
#include "run_sequence.h"
#include "settings_store.h"

int main(int argc, char** argv) {
    // A trace piped into a reader that has gone loses text, never the frame.
    std::signal(SIGPIPE, SIG_IGN);
    open_settings();
    RunState state;
    load_settings(state);
    apply_options(argc, argv, state);
    finish_settings();
    return run_sequence(state);
}
