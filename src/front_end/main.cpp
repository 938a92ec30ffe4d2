// irbeam: sends the stored Gree air-conditioner state, updated by the command
// line, as one infrared frame.
#include <csignal>

#ifndef IRBEAM_CONFIG_FILE
#error "IRBEAM_CONFIG_FILE must name the configuration file"
#endif

#include "config_file.h"
#include "options.h"
#include "run_sequence.h"
#include "settings_store.h"

int main(int argc, char** argv) {
    // A trace piped into a reader that has gone loses text, never the frame.
    std::signal(SIGPIPE, SIG_IGN);
    // A mistake in the configuration must stop the run before any setting changes.
    load_config(IRBEAM_CONFIG_FILE);
    open_settings();
    RunState state;
    load_settings(state);
    apply_options(argc, argv, state);
    finish_settings();
    return run_sequence(state);
}
