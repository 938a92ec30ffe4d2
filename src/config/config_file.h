// The installation's configuration: the facts that belong to one Pi and one
// air conditioner rather than to one run. One "key = value" per line, "#"
// to the end of a line a comment; a value in double quotes is taken exactly
// as it stands between them, with \" for a quote and \\ for a backslash.
#ifndef IRBEAM_CONFIG_FILE_H
#define IRBEAM_CONFIG_FILE_H

#include <cstdint>
#include <cstdio>

#include "error.h"
#include "lirc_choice.h"
#include "state_frame.h"

// Room for any value: a line holds at most 510 characters.
constexpr int CONFIG_VALUE_SIZE = 512;

enum TlsChoice : uint8_t { TLS_UNSET, TLS_ON, TLS_OFF };

// The MQTT bridge's keys. irbeam and the tools only check them, so that one
// file serves every program; an empty text is a key not set.
constexpr int DEFAULT_KEEPALIVE_S = 60;

struct MqttConfig {
    char host[CONFIG_VALUE_SIZE];
    uint16_t port;       // 0: 1883, or 8883 with TLS
    uint16_t keepalive;  // seconds between the broker and the bridge; 0: the default
    char username[CONFIG_VALUE_SIZE];
    char passwordFile[CONFIG_VALUE_SIZE];
    char caFile[CONFIG_VALUE_SIZE];  // TLS on when set
    TlsChoice tls;                   // on: with the system's CAs
    char certFile[CONFIG_VALUE_SIZE];
    char keyFile[CONFIG_VALUE_SIZE];
    char clientId[CONFIG_VALUE_SIZE];  // "irbeam-" and the unit id when not set
    bool allowPlaintext;               // a password over plain TCP beyond this host
    char unitId[CONFIG_VALUE_SIZE];    // the host name, lower case, when not set
    char unitName[CONFIG_VALUE_SIZE];
    char discoveryPrefix[CONFIG_VALUE_SIZE];
    char baseTopic[CONFIG_VALUE_SIZE];
    // Sensors that others publish: the room's, which Home Assistant reads
    // itself, and the unit's power draw, which the bridge reads.
    char roomTemperatureTopic[CONFIG_VALUE_SIZE], roomTemperatureTemplate[CONFIG_VALUE_SIZE];
    char roomHumidityTopic[CONFIG_VALUE_SIZE], roomHumidityTemplate[CONFIG_VALUE_SIZE];
    char powerSensorTopic[CONFIG_VALUE_SIZE];  // empty: no power sensor
    char powerSensorField[CONFIG_VALUE_SIZE];  // a dotted path; empty: a plain number
    double powerOnWatts, powerOffWatts;
    uint16_t powerConfirmSeconds;
};

constexpr double DEFAULT_POWER_ON_WATTS = 15;
constexpr double DEFAULT_POWER_OFF_WATTS = 5;
constexpr uint16_t DEFAULT_POWER_CONFIRM_S = 60;
// Longest topic, template and path that the sensor keys take.
constexpr size_t SENSOR_TEXT_LIMIT = 255;

// What sends the frames: the machine's own LED (LIRC or pigpio), or a
// blaster on the network.
enum EmitterChoice : uint8_t {
    EMITTER_LOCAL,
    EMITTER_BROADLINK,
    EMITTER_TASMOTA,
    EMITTER_ZIGBEE2MQTT,
    EMITTER_KINDS
};

// The words of the key `emitter`, in EmitterChoice's order.
extern const char* const EMITTER_WORDS[EMITTER_KINDS];

constexpr uint16_t DEFAULT_BROADLINK_PORT = 80;

struct EmitterConfig {
    EmitterChoice choice;
    char broadlinkHost[CONFIG_VALUE_SIZE];
    uint16_t broadlinkPort;
    char tasmotaTopic[CONFIG_VALUE_SIZE];
    char zigbeeDevice[CONFIG_VALUE_SIZE];     // the blaster's friendly name
    char zigbeeBaseTopic[CONFIG_VALUE_SIZE];  // "zigbee2mqtt" when not set
};

struct Config {
    SetpointRule setpoint;
    TurboRule turbo;
    char lircDevice[LIRC_CHOICE_SIZE];    // "auto", "none" or a device path
    uint32_t gpio;                        // the pin that pigpio drives
    char lircReceiver[LIRC_CHOICE_SIZE];  // the bridge's: "auto", "none" or a path
    char settingsDir[CONFIG_VALUE_SIZE];  // ending in "/"; empty: the one built in
    MqttConfig mqtt;
    EmitterConfig emitter;
};

// What holds without a file: truncated set points, turbo always off, the
// first LIRC transmitter found, else pigpio on GPIO 27; for the bridge the
// first LIRC receiver found, the local emitter, no broker, the unit named "Air conditioner",
// discovery under "homeassistant" and the state under "irbeam".
Config defaultConfig();

// The file to read: `named` (the IRBEAM_CONFIG variable) when it is set and
// not empty, else `builtInPath`, chosen when building.
const char* configPath(const char* builtInPath, const char* named);

// Reads the file at `path` into `config`, which keeps its values for the
// keys the file does not set; no file there leaves it as it is. A file that
// cannot be read or is not a regular file, an unknown or repeated key, a bad
// value, keys that contradict each other, a line without "=" or a NUL byte
// give "FILE:LINE: reason".
bool readConfig(const char* path, Config& config, Error& error);

// Writes the configuration as a file that readConfig reads back into it:
// "key=value" lines, a value quoted where it must be, no longer than the
// lines that gave the values.
void writeConfig(FILE* out, const Config& config);

// The LIRC choice of a run: `named` (the IRBEAM_LIRC_DEVICE variable) when it
// is set and not empty, else the configuration's. False, with the message,
// when it is not auto, none or a device's full path.
bool lircDeviceChoice(const Config& config, const char* named, const char*& device, Error& error);

// The defaults, then the file that configPath chooses.
bool loadConfig(const char* builtInPath, const char* named, Config& config, Error& error);

#endif
