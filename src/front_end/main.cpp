// irbeam: sends the stored Gree air-conditioner state, updated by the command
// line, as one infrared frame.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifndef IRBEAM_CONFIG_FILE
#error "IRBEAM_CONFIG_FILE must name the configuration file"
#endif

#include "config_file.h"
#include "options.h"
#include "run_sequence.h"
#include "settings_store.h"

[[noreturn]] void end_run(int status) { std::exit(status); }

int main(int argc, char** argv) {
    // A trace piped into a reader that has gone loses text, never the frame.
    std::signal(SIGPIPE, SIG_IGN);
    // A mistake in the configuration or the environment must stop the run
    // before any setting changes.
    Config config;
    Error error;
    if (!loadConfig(IRBEAM_CONFIG_FILE, std::getenv("IRBEAM_CONFIG"), config, error))
        return statusAfter(error, 1);
    const char* lircDevice;
    if (!lircDeviceChoice(config, std::getenv("IRBEAM_LIRC_DEVICE"), lircDevice, error))
        return statusAfter(error, 1);
    if (config.settingsDir[0] != '\0') use_settings_dir(config.settingsDir);
    open_settings();
    RunState state;
    load_settings(state);
    const bool complete = apply_options(argc, argv, state);
    finish_settings();  // what the options wrote stays written, usage or not
    if (!complete) return 2;
    return run_sequence(state, {config.setpoint, transmitterSetup(lircDevice, config.gpio),
                                config.turbo, &config.emitter, &config.mqtt});
}
