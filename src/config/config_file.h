// The installation's configuration: the facts that belong to one Pi and one
// air conditioner rather than to one run. One "key = value" per line, "#"
// to the end of a line a comment.
#ifndef IRBEAM_CONFIG_FILE_H
#define IRBEAM_CONFIG_FILE_H

#include <cstdint>

enum Setpoint : uint8_t {
    SETPOINT_TRUNCATE,  // whole °C by dropping the fraction, as always
    SETPOINT_EXACT,     // as the unit's own remote: every whole °F from 61 to 86
};

constexpr int LIRC_DEVICE_SIZE = 256;

struct Config {
    Setpoint setpoint;
    char lircDevice[LIRC_DEVICE_SIZE];  // "auto", "none" or a device path
    unsigned int gpio;                  // the pin that pigpio drives
};

// The defaults until load_config has read the file.
extern Config config;

// Reads the file that IRBEAM_CONFIG names, or else `builtInPath` (chosen
// when building). No file means the defaults. A file that cannot be read, an
// unknown or repeated key, a bad value or a line without "=" ends the
// process with status 1 and "FILE:LINE: " and the reason on standard error.
void load_config(const char* builtInPath);

#endif
