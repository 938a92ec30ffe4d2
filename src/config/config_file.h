// The installation's configuration: the facts that belong to one Pi and one
// air conditioner rather than to one run. One "key = value" per line, "#"
// to the end of a line a comment.
#ifndef IRBEAM_CONFIG_FILE_H
#define IRBEAM_CONFIG_FILE_H

#include <cstdint>
#include <cstdio>

#include "error.h"
#include "state_frame.h"
#include "transmitter.h"

struct Config {
    SetpointRule setpoint;
    TurboRule turbo;
    char lircDevice[LIRC_CHOICE_SIZE];  // "auto", "none" or a device path
    uint32_t gpio;                      // the pin that pigpio drives
};

// What holds without a file: truncated set points, turbo always off, the
// first LIRC transmitter found, else pigpio on GPIO 27.
Config defaultConfig();

// The file to read: `named` (the IRBEAM_CONFIG variable) when it is set and
// not empty, else `builtInPath`, chosen when building.
const char* configPath(const char* builtInPath, const char* named);

// Reads the file at `path` into `config`, which keeps its values for the
// keys the file does not set; no file there leaves it as it is. A file that
// cannot be read or is not a regular file, an unknown or repeated key, a bad
// value, a line without "=" or a NUL byte give "FILE:LINE: reason".
bool readConfig(const char* path, Config& config, Error& error);

// Writes the configuration as a file that readConfig reads back into it.
void writeConfig(FILE* out, const Config& config);

// The defaults, then the file that configPath chooses.
bool loadConfig(const char* builtInPath, const char* named, Config& config, Error& error);

#endif
