/*
 * Reads key=value lines into a Config, checks them, and writes a Config back. loadConfig sets the
 * defaults; readConfig then takes each line through readLine and parseLine, where the key table
 * picks the parser that stores the value. The steps share an array of line numbers, one per key: 0
 * means not seen, and it serves to refuse duplicates, test keys that need each other and name a
 * line in a message. Checks across keys wait until the whole file has parsed, as keys may come in
 * any order. The first failure ends the reading.
 */
#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ir_signal.h"
#include "utf8.h"

namespace {

// The buffer holds a line, its newline and the closing NUL, so 512 bytes leave 510 characters.
// readConfig's message for a longer line spells out that 510, so both change together.
constexpr int LINE_SIZE = 512;
constexpr int LONGEST_LINE = LINE_SIZE - 2;  // and its newline

// Some editors begin a UTF-8 file with a byte-order mark.
const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

struct Place {
    const char* path;
    int line;
};

// "FILE:LINE: reason." or "FILE:LINE: reason "value"."
bool fail(Error& error, const Place& at, const char* reason, const char* quoted = nullptr) {
    // The value comes right after the reason, which is why the reasons in the key table end in
    // "not": a bad pin gives `FILE:3: gpio must be a pin number from 0 to 31, not "40".`
    if (quoted != nullptr)
        return failWith(error, "%s:%d: %s \"%s\".\n", at.path, at.line, reason, quoted);
    return failWith(error, "%s:%d: %s.\n", at.path, at.line, reason);
}

bool failRead(Error& error, const Place& at, const char* why) {
    if (at.line == 0) return failWith(error, "%s: can't read it: %s.\n", at.path, why);
    return failWith(error, "%s:%d: can't read it: %s.\n", at.path, at.line, why);
}

// The carriage return counts as blank, so lines ending in CR LF lose it with the newline.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims in place; returns the first kept character.
char* trim(char* text) {
    while (isBlank(*text)) ++text;
    // The stop at `text` keeps end[-1] from reading before the kept part when there were only
    // blanks; the result is then empty.
    char* end = text + std::strlen(text);
    while (end > text && isBlank(end[-1])) --end;
    *end = '\0';
    return text;
}

// Each parser returns false when the value is not one it takes.

// A key of two words: `field` takes the value of the one given.
template <typename T>
bool oneOf(const char* value, const char* first, T firstValue, const char* second, T secondValue,
           T& field) {
    // `field` is written only on a match, so a refused word leaves the value that was there.
    if (std::strcmp(value, first) == 0)
        field = firstValue;
    else if (std::strcmp(value, second) == 0)
        field = secondValue;
    else
        return false;
    return true;
}
bool parseSetpoint(const char* value, Config& config) {
    return oneOf(value, "truncate", SETPOINT_TRUNCATE, "exact", SETPOINT_EXACT, config.setpoint);
}

bool parseTurbo(const char* value, Config& config) {
    return oneOf(value, "ignore", TURBO_IGNORE, "send", TURBO_SEND, config.turbo);
}

bool parseLircDevice(const char* value, Config& config) {
    if (!lircChoiceValid(value)) return false;
    std::snprintf(config.lircDevice, sizeof config.lircDevice, "%s", value);
    return true;
}

bool parseLircReceiver(const char* value, Config& config) {
    if (!lircChoiceValid(value)) return false;
    std::snprintf(config.lircReceiver, sizeof config.lircReceiver, "%s", value);
    return true;
}

bool parseGpio(const char* value, Config& config) {
    // Two digits at most keep atoi far from overflow, and the span refuses signs and blanks: "07"
    // is pin 7, "-1" has no leading digit, "123" is too long.
    const size_t digits = std::strspn(value, "0123456789");
    if (digits == 0 || digits > 2 || value[digits] != '\0') return false;
    const int pin = std::atoi(value);
    if (pin > static_cast<int>(HIGHEST_GPIO)) return false;
    config.gpio = static_cast<uint32_t>(pin);
    return true;
}

// --- the bridge's keys: checked here, used by the bridge alone ---------------

bool allOf(const char* value, const char* allowed, size_t most) {
    const size_t length = std::strlen(value);
    return length > 0 && length <= most && std::strspn(value, allowed) == length;
}

bool noControl(const char* value) { return !hasControl(value); }

const char DIGITS[] = "0123456789";
const char LOWER[] = "abcdefghijklmnopqrstuvwxyz";
const char UPPER[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The colon lets a numeric IPv6 address through. The set and its NUL take 66 of the 80 bytes; if
// it outgrew them, snprintf would cut it and good names would be refused.
bool isHost(const char* v) {
    char allowed[80];
    std::snprintf(allowed, sizeof allowed, "%s%s%s.-:", DIGITS, LOWER, UPPER);
    return allOf(v, allowed, 253);
}

bool isClientId(const char* v) {
    char allowed[80];
    std::snprintf(allowed, sizeof allowed, "%s%s%s_.-", DIGITS, LOWER, UPPER);
    return allOf(v, allowed, 64);
}

bool isUnitId(const char* v) {
    char allowed[40];
    std::snprintf(allowed, sizeof allowed, "%s%s_", DIGITS, LOWER);
    return allOf(v, allowed, 64);
}

bool isText(const char* v) { return v[0] != '\0' && noControl(v); }

bool isPath(const char* v) { return v[0] == '/' && noControl(v); }

// Levels between slashes, none empty, and no wildcard: a topic the bridge
// can publish under.
bool isTopic(const char* v) {
    // The length test comes first, since v[length - 1] would read before an empty string.
    // "home/ac" passes; "/home", "home/" and "home//ac" each hold an empty level.
    const size_t length = std::strlen(v);
    return length > 0 && length <= 128 && noControl(v) && std::strpbrk(v, "+#") == nullptr &&
           v[0] != '/' && v[length - 1] != '/' && std::strstr(v, "//") == nullptr;
}

// Takes the outcome of a check and copies only when it held, so a table entry stays a single
// expression. N is deduced from the field itself, so snprintf cannot write past it.
template <size_t N>
bool copyWhen(bool ok, const char* value, char (&field)[N]) {
    if (ok) std::snprintf(field, N, "%s", value);
    return ok;
}

// Decimal digits alone, from `lowest` to 65535.
bool parseUint16(const char* value, long lowest, uint16_t& into) {
    // Five digits at most keep strtol in range; "70000" gets through here and is refused by the
    // comparison below. Leading zeros pass within the five: "00080" is 80.
    const size_t digits = std::strspn(value, DIGITS);
    if (digits == 0 || digits > 5 || value[digits] != '\0') return false;
    const long number = std::strtol(value, nullptr, 10);
    if (number < lowest || number > 65535) return false;
    into = static_cast<uint16_t>(number);
    return true;
}

bool parsePort(const char* value, Config& config) {
    return parseUint16(value, 1, config.mqtt.port);
}

// libmosquitto takes no keep-alive under 5 s.
bool parseKeepalive(const char* value, Config& config) {
    return parseUint16(value, 5, config.mqtt.keepalive);
}

bool parseTls(const char* value, Config& config) {
    return oneOf(value, "on", TLS_ON, "off", TLS_OFF, config.mqtt.tls);
}

bool parsePlaintext(const char* value, Config& config) {
    return oneOf(value, "yes", true, "no", false, config.mqtt.allowPlaintext);
}

// A topic that others publish on: no wildcard, at most SENSOR_TEXT_LIMIT bytes.
bool isSensorTopic(const char* v) {
    // Empty levels and a leading slash pass here, unlike in isTopic: "/plug//power" is taken.
    const size_t length = std::strlen(v);
    return length > 0 && length <= SENSOR_TEXT_LIMIT && noControl(v) &&
           std::strpbrk(v, "+#") == nullptr;
}

// A Home Assistant template on one line; empty: the payload is the number.
bool isTemplate(const char* v) { return std::strlen(v) <= SENSOR_TEXT_LIMIT && noControl(v); }

// Members joined by dots, none empty; empty: the payload is the number.
bool isFieldPath(const char* v) {
    // The empty path is accepted before the dot tests, which need a first and a last character.
    // "ENERGY.Power" passes; ".Power", "ENERGY." and "ENERGY..Power" each have an empty member.
    const size_t length = std::strlen(v);
    if (length == 0) return true;
    return length <= SENSOR_TEXT_LIMIT && noControl(v) && v[0] != '.' && v[length - 1] != '.' &&
           std::strstr(v, "..") == nullptr;
}

// Digits, with at most one point between digits: watts.
bool parseWatts(const char* value, double& into) {
    // One to six digits on each side of the point: "12.5" has whole = 2 and fraction = 1 and is
    // taken, while ".5", "5." and "1e3" fail. Signs, hex and exponents, which strtod would accept,
    // never reach it.
    const size_t whole = std::strspn(value, DIGITS);
    if (whole == 0 || whole > 6) return false;
    const char* rest = value + whole;
    if (*rest == '.') {
        const size_t fraction = std::strspn(rest + 1, DIGITS);
        if (fraction == 0 || fraction > 6) return false;
        rest += 1 + fraction;
    }
    if (*rest != '\0') return false;
    into = std::strtod(value, nullptr);
    return true;
}

bool parseConfirmSeconds(const char* value, Config& config) {
    // Parsed into a local first, because parseUint16 takes a number such as 700 that is over the
    // limit of 600; the config is then left as it was.
    uint16_t seconds;
    if (!parseUint16(value, 5, seconds) || seconds > 600) return false;
    config.mqtt.powerConfirmSeconds = seconds;
    return true;
}

bool parseEmitter(const char* value, Config& config) {
    for (int i = 0; i < EMITTER_KINDS; ++i) {
        if (std::strcmp(value, EMITTER_WORDS[i]) != 0) continue;
        config.emitter.choice = static_cast<EmitterChoice>(i);
        return true;
    }
    return false;
}

// One key of the file. `parse` stores the value itself and returns false without a message;
// parseLine then builds the message from `expected`.
struct Key {
    const char* name;
    bool (*parse)(const char* value, Config& config);
    const char* expected;  // the reason given for a bad value
};

// A key's position here is its index in lineOf, whose size is KEY_COUNT. Lambdas without captures
// convert to the plain function pointers that Key holds. writeConfig keeps its own list, so a new
// key must be added there too if it is to be written out.
const Key keys[] = {
    {"setpoint", parseSetpoint, "setpoint must be truncate or exact, not"},
    {"turbo", parseTurbo, "turbo must be ignore or send, not"},
    {"lirc_device", parseLircDevice, "lirc_device must be auto, none or a device's full path, not"},
    {"gpio", parseGpio, "gpio must be a pin number from 0 to 31, not"},
    {"lirc_receiver", parseLircReceiver,
     "lirc_receiver must be auto, none or a device's full path, not"},
    {"settings_dir",
     [](const char* v, Config& c) {
         return copyWhen(isPath(v) && v[std::strlen(v) - 1] == '/', v, c.settingsDir);
     },
     "settings_dir must be a directory's full path ending in \"/\", not"},
    {"mqtt_host", [](const char* v, Config& c) { return copyWhen(isHost(v), v, c.mqtt.host); },
     "mqtt_host must be a host name or an address, not"},
    {"mqtt_port", parsePort, "mqtt_port must be a port from 1 to 65535, not"},
    {"mqtt_keepalive", parseKeepalive, "mqtt_keepalive must be seconds from 5 to 65535, not"},
    {"mqtt_username",
     [](const char* v, Config& c) { return copyWhen(isText(v), v, c.mqtt.username); },
     "mqtt_username must be a name, not"},
    {"mqtt_password_file",
     [](const char* v, Config& c) { return copyWhen(isPath(v), v, c.mqtt.passwordFile); },
     "mqtt_password_file must be a file's full path, not"},
    {"mqtt_ca_file", [](const char* v, Config& c) { return copyWhen(isPath(v), v, c.mqtt.caFile); },
     "mqtt_ca_file must be a file's full path, not"},
    {"mqtt_tls", parseTls, "mqtt_tls must be on or off, not"},
    {"mqtt_cert_file",
     [](const char* v, Config& c) { return copyWhen(isPath(v), v, c.mqtt.certFile); },
     "mqtt_cert_file must be a file's full path, not"},
    {"mqtt_key_file",
     [](const char* v, Config& c) { return copyWhen(isPath(v), v, c.mqtt.keyFile); },
     "mqtt_key_file must be a file's full path, not"},
    {"mqtt_client_id",
     [](const char* v, Config& c) { return copyWhen(isClientId(v), v, c.mqtt.clientId); },
     "mqtt_client_id must be 1 to 64 letters, digits, \"_\", \".\" or \"-\", not"},
    {"mqtt_allow_plaintext", parsePlaintext, "mqtt_allow_plaintext must be yes or no, not"},
    {"unit_id", [](const char* v, Config& c) { return copyWhen(isUnitId(v), v, c.mqtt.unitId); },
     "unit_id must be 1 to 64 of a to z, 0 to 9 and \"_\", not"},
    {"unit_name", [](const char* v, Config& c) { return copyWhen(isText(v), v, c.mqtt.unitName); },
     "unit_name must be a name, not"},
    {"discovery_prefix",
     [](const char* v, Config& c) { return copyWhen(isTopic(v), v, c.mqtt.discoveryPrefix); },
     "discovery_prefix must be a topic without wildcards or empty levels, not"},
    {"base_topic",
     [](const char* v, Config& c) { return copyWhen(isTopic(v), v, c.mqtt.baseTopic); },
     "base_topic must be a topic without wildcards or empty levels, not"},
    {"room_temperature_topic",
     [](const char* v, Config& c) {
         return copyWhen(isSensorTopic(v), v, c.mqtt.roomTemperatureTopic);
     },
     "room_temperature_topic must be a topic of at most 255 bytes without + or #, not"},
    {"room_temperature_template",
     [](const char* v, Config& c) {
         return copyWhen(isTemplate(v), v, c.mqtt.roomTemperatureTemplate);
     },
     "room_temperature_template must be one line of at most 255 bytes, not"},
    {"room_humidity_topic",
     [](const char* v, Config& c) {
         return copyWhen(isSensorTopic(v), v, c.mqtt.roomHumidityTopic);
     },
     "room_humidity_topic must be a topic of at most 255 bytes without + or #, not"},
    {"room_humidity_template",
     [](const char* v, Config& c) {
         return copyWhen(isTemplate(v), v, c.mqtt.roomHumidityTemplate);
     },
     "room_humidity_template must be one line of at most 255 bytes, not"},
    {"power_sensor_topic",
     [](const char* v, Config& c) {
         return copyWhen(isSensorTopic(v), v, c.mqtt.powerSensorTopic);
     },
     "power_sensor_topic must be a topic of at most 255 bytes without + or #, not"},
    {"power_sensor_field",
     [](const char* v, Config& c) { return copyWhen(isFieldPath(v), v, c.mqtt.powerSensorField); },
     "power_sensor_field must be member names joined by dots, none empty, not"},
    {"power_on_watts", [](const char* v, Config& c) { return parseWatts(v, c.mqtt.powerOnWatts); },
     "power_on_watts must be a decimal number of watts, not"},
    {"power_off_watts",
     [](const char* v, Config& c) { return parseWatts(v, c.mqtt.powerOffWatts); },
     "power_off_watts must be a decimal number of watts, not"},
    {"power_confirm_seconds", parseConfirmSeconds,
     "power_confirm_seconds must be seconds from 5 to 600, not"},
    {"emitter", parseEmitter, "emitter must be local, broadlink, tasmota or zigbee2mqtt, not"},
    {"broadlink_host",
     [](const char* v, Config& c) { return copyWhen(isHost(v), v, c.emitter.broadlinkHost); },
     "broadlink_host must be a host name or an address, not"},
    {"broadlink_port",
     [](const char* v, Config& c) { return parseUint16(v, 1, c.emitter.broadlinkPort); },
     "broadlink_port must be a port from 1 to 65535, not"},
    {"tasmota_topic",
     [](const char* v, Config& c) { return copyWhen(isTopic(v), v, c.emitter.tasmotaTopic); },
     "tasmota_topic must be a topic without wildcards, control characters or empty levels, not"},
    {"zigbee2mqtt_device",
     [](const char* v, Config& c) { return copyWhen(isTopic(v), v, c.emitter.zigbeeDevice); },
     "zigbee2mqtt_device must be a friendly name without wildcards, control characters or "
     "empty levels, not"},
    {"zigbee2mqtt_base_topic",
     [](const char* v, Config& c) { return copyWhen(isTopic(v), v, c.emitter.zigbeeBaseTopic); },
     "zigbee2mqtt_base_topic must be a topic without wildcards or empty levels, not"},
};
constexpr int KEY_COUNT = sizeof keys / sizeof keys[0];

// The checks index lineOf with the result directly, so a name in their tables must be spelt
// exactly as in `keys`; -1 would be no valid index.
int keyIndex(const char* name) {
    for (int i = 0; i < KEY_COUNT; ++i)
        if (std::strcmp(keys[i].name, name) == 0) return i;
    return -1;
}

// Keys that make sense only together, checked once the file is read: where
// both stand, the later line is named; where one is missing, the other's.
struct Needs {
    const char* key;
    const char* other;
    bool forbidden;  // true: the two contradict each other
    const char* reason;
};

const Needs needs[] = {
    {"mqtt_tls", "mqtt_ca_file", true, "mqtt_tls = off beside mqtt_ca_file"},
    {"mqtt_cert_file", "mqtt_key_file", false, "mqtt_cert_file needs mqtt_key_file"},
    {"mqtt_key_file", "mqtt_cert_file", false, "mqtt_key_file needs mqtt_cert_file"},
    {"mqtt_password_file", "mqtt_username", false, "mqtt_password_file needs mqtt_username"},
    {"room_temperature_template", "room_temperature_topic", false,
     "room_temperature_template needs room_temperature_topic"},
    {"room_humidity_template", "room_humidity_topic", false,
     "room_humidity_template needs room_humidity_topic"},
    {"power_sensor_field", "power_sensor_topic", false,
     "power_sensor_field needs power_sensor_topic"},
};

// Between the two thresholds a reading changes nothing: off must lie below on.
bool checkThresholds(const char* path, const int (&lineOf)[KEY_COUNT], const Config& config,
                     Error& error) {
    // Compares the resulting values, so a threshold from the file is also held against the other's
    // default. Equal values fail.
    if (config.mqtt.powerOffWatts < config.mqtt.powerOnWatts) return true;
    const int on = lineOf[keyIndex("power_on_watts")];
    const int off = lineOf[keyIndex("power_off_watts")];
    return fail(error, {path, on > off ? on : off}, "power_off_watts must be below power_on_watts");
}

bool checkTogether(const char* path, const int (&lineOf)[KEY_COUNT], const Config& config,
                   Error& error) {
    // Presence is judged by line numbers, not values: a template given as empty still needs its
    // topic.
    for (const Needs& n : needs) {
        const int line = lineOf[keyIndex(n.key)];
        const int otherLine = lineOf[keyIndex(n.other)];
        if (line == 0) continue;
        // mqtt_tls = on beside a CA file is accepted, so the value decides here and not the line
        // alone. The test reads mqtt.tls itself: another forbidden row would need a condition of
        // its own.
        if (n.forbidden && config.mqtt.tls == TLS_OFF && otherLine != 0)
            return fail(error, {path, line > otherLine ? line : otherLine}, n.reason);
        if (!n.forbidden && otherLine == 0) return fail(error, {path, line}, n.reason);
    }
    return true;
}

// The value after "=": in double quotes, exactly what stands between them
// ("#", "=" and blanks at either end included, \" a quote and \\ a
// backslash), and nothing but a comment after; otherwise up to a "#",
// trimmed. Quoted, in place.
bool valueOf(char* rest, const Place& at, char*& value, Error& error) {
    while (isBlank(*rest)) ++rest;
    // Unquoted, the first "#" ends the value even in the middle of a word: `a#b` gives `a`. A
    // quote further in is an ordinary character.
    if (*rest != '"') {
        char* comment = std::strchr(rest, '#');
        if (comment != nullptr) *comment = '\0';
        value = trim(rest);
        return true;
    }
    // Unescaping overwrites the text from the opening quote on. `out` starts one behind `in` and
    // falls back one more at each backslash, so it never overtakes unread text: `"a\"b"` becomes
    // `a"b`.
    char* out = rest;
    const char* in = rest + 1;
    for (; *in != '"'; ++in) {
        if (*in == '\0') return fail(error, at, "no closing quote in the value");
        // The test itself steps onto the escaped character, so the copy below takes that and not
        // the backslash. A backslash at the very end meets the NUL here and fails before the loop
        // can run past it.
        if (*in == '\\' && (*++in != '"' && *in != '\\'))
            return fail(error, at, "a backslash in quotes stands only before \" or \\");
        *out++ = *in;
    }
    for (++in; isBlank(*in); ++in) {
    }
    if (*in != '\0' && *in != '#') return fail(error, at, "text after the closing quote");
    *out = '\0';
    value = rest;
    return true;
}

// A topic that is `prefix` or lies under it.
bool under(const char* topic, const char* prefix) {
    // The character after the prefix must end a level: "irbeam/ac/state" lies under "irbeam",
    // "irbeamer/state" does not. An empty prefix has nothing under it.
    const size_t length = std::strlen(prefix);
    return length > 0 && std::strncmp(topic, prefix, length) == 0 &&
           (topic[length] == '\0' || topic[length] == '/');
}

// Topics that others publish and the bridge reads: none may be one of the
// bridge's own (under the base topic, whatever unit id the host gives) or
// Home Assistant's discovery, or the bridge would take its own commands,
// state or discovery for a reading.
bool checkSensorTopics(const char* path, const int (&lineOf)[KEY_COUNT], const Config& config,
                       Error& error) {
    // Works on the final values, so a base topic or discovery prefix left at its default counts
    // too.
    const MqttConfig& m = config.mqtt;
    const struct {
        const char* key;
        const char* topic;
    } sensors[] = {{"room_temperature_topic", m.roomTemperatureTopic},
                   {"room_humidity_topic", m.roomHumidityTopic},
                   {"power_sensor_topic", m.powerSensorTopic}};
    for (const auto& sensor : sensors) {
        if (sensor.topic[0] == '\0') continue;
        if (!under(sensor.topic, m.baseTopic) && !under(sensor.topic, m.discoveryPrefix)) continue;
        return failWith(error,
                        "%s:%d: %s must lie outside \"%s\" and \"%s\", the bridge's, not \"%s\".\n",
                        path, lineOf[keyIndex(sensor.key)], sensor.key, m.baseTopic,
                        m.discoveryPrefix, sensor.topic);
    }
    return true;
}

// Each emitter and the key it cannot do without; those on MQTT need the
// broker too.
struct EmitterNeeds {
    EmitterChoice choice;
    const char* key;
    bool mqtt;
};

// The local emitter has no row, so checkEmitter passes it without conditions; another choice that
// needs no key could be left out likewise.
const EmitterNeeds emitterNeeds[] = {
    {EMITTER_BROADLINK, "broadlink_host", false},
    {EMITTER_TASMOTA, "tasmota_topic", true},
    {EMITTER_ZIGBEE2MQTT, "zigbee2mqtt_device", true},
};

bool checkEmitter(const char* path, const int (&lineOf)[KEY_COUNT], const Config& config,
                  Error& error) {
    const int line = lineOf[keyIndex("emitter")];
    for (const EmitterNeeds& n : emitterNeeds) {
        if (n.choice != config.emitter.choice) continue;
        const char* word = EMITTER_WORDS[n.choice];
        if (lineOf[keyIndex(n.key)] == 0)
            return failWith(error, "%s:%d: emitter = %s needs %s.\n", path, line, word, n.key);
        // Tested after the key, so a missing topic is reported before a missing broker.
        if (n.mqtt && config.mqtt.host[0] == '\0')
            return failWith(error, "%s:%d: emitter = %s needs mqtt_host, its broker.\n", path, line,
                            word);
    }
    return true;
}

bool parseLine(char* text, const Place& at, int (&lineOf)[KEY_COUNT], Config& config,
               Error& error) {
    char* equals = std::strchr(text, '=');
    char* comment = std::strchr(text, '#');
    // A "#" before the first "=" makes the rest a comment, its "=" included: `# gpio=4` is cut to
    // nothing and skipped, while `gpio # =4` leaves `gpio` and fails. A "#" after the "=" is left
    // to valueOf, which knows about quotes.
    if (comment != nullptr && (equals == nullptr || comment < equals)) {
        *comment = '\0';
        equals = nullptr;
    }
    // Trimming also drops the newline. The "=" is not blank and survives it, so equals + 1 is at
    // worst the closing NUL.
    char* line = trim(text);
    if (line[0] == '\0') return true;
    // Names and values end up in JSON and in Home Assistant's pages.
    const auto text8 = [](const char* t) { return isUtf8(t, std::strlen(t)); };
    // Such a line is not quoted, as that would put the malformed bytes into the message.
    const char* notUtf8 = "the line is not UTF-8 text";
    if (equals == nullptr)
        return text8(line) ? fail(error, at, "no \"=\" in", line) : fail(error, at, notUtf8);
    *equals = '\0';
    const char* name = trim(line);
    char* value = nullptr;
    if (!valueOf(equals + 1, at, value, error)) return false;
    if (!text8(name) || !text8(value)) return fail(error, at, notUtf8);
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (std::strcmp(name, keys[i].name) != 0) continue;
        // A repeated key is refused, even with the same value, rather than letting the later line
        // silently win.
        if (lineOf[i] != 0) return fail(error, at, "a second value for", name);
        lineOf[i] = at.line;
        return keys[i].parse(value, config) || fail(error, at, keys[i].expected, value);
    }
    return fail(error, at, "unknown key", name);
}

enum LineResult { LINE, END, TOO_LONG, NUL_BYTE, READ_ERROR };

// One line, newline included, NUL-terminated.
LineResult readLine(FILE* in, char (&text)[LINE_SIZE]) {
    int length = 0;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            text[length] = '\0';
            // getc returns EOF for an error too, and only ferror tells the two apart.
            if (std::ferror(in)) return READ_ERROR;
            // A last line without a newline still counts: five characters and then the end of the
            // file give LINE, and the next call gives END.
            return length > 0 ? LINE : END;
        }
        // The string functions that parse the line would take a NUL for its end and ignore the
        // rest without a word.
        if (c == '\0') return NUL_BYTE;
        // A newline is still taken after 510 characters: it goes to index 510 and the NUL to 511,
        // the last byte of the buffer.
        if (c != '\n' && length == LONGEST_LINE) return TOO_LONG;
        text[length++] = static_cast<char>(c);
        if (c == '\n') {
            text[length] = '\0';
            return LINE;
        }
    }
}

// Only a regular file: opening a FIFO would wait for a writer for ever.
FILE* openConfig(const Place& at, Error& error, bool& missing) {
    missing = false;
    // O_NONBLOCK lets the open return at once even for a FIFO, which the type test below then
    // refuses. Testing the descriptor, not the path, means that the file tested is the file read.
    const int fd = open(at.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there is no failure: `error` stays unfilled and readConfig returns
        // true. Other errors, such as a lack of permission, do fail.
        missing = errno == ENOENT;
        if (!missing) failRead(error, at, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    const char* problem = nullptr;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    // On success the stream owns the descriptor, and readConfig's fclose closes it; the close
    // below serves the cases without a stream.
    FILE* in = problem == nullptr ? fdopen(fd, "r") : nullptr;
    if (in != nullptr) return in;
    // fdopen's errno is read before close, which could overwrite it.
    if (problem == nullptr) problem = std::strerror(errno);
    close(fd);
    failRead(error, at, problem);
    return nullptr;
}

// "key=value", the value in quotes where a "#", a quote at its start or a
// blank at either end would change it when read back.
void writeText(FILE* out, const char* key, const char* value) {
    // The length guard keeps value[length - 1] inside the string. A quote or backslash further in
    // needs no quoting by itself, as valueOf looks for a quote only at the start.
    const size_t length = std::strlen(value);
    const bool quoted = std::strchr(value, '#') != nullptr || value[0] == '"' ||
                        (length > 0 && (isBlank(value[0]) || isBlank(value[length - 1])));
    if (!quoted) {
        std::fprintf(out, "%s=%s\n", key, value);
        return;
    }
    std::fprintf(out, "%s=\"", key);
    for (const char* c = value; *c != '\0'; ++c) {
        // Escapes just the two characters that valueOf unescapes: `"a" #1` is written as `"\"a\"
        // #1"`.
        if (*c == '"' || *c == '\\') std::fputc('\\', out);
        std::fputc(*c, out);
    }
    std::fputs("\"\n", out);
}

}  // namespace

// Indexed by EmitterChoice, so the words must keep its order: parseEmitter turns a position into
// the choice, checkEmitter and writeConfig turn the choice into its word.
const char* const EMITTER_WORDS[EMITTER_KINDS] = {"local", "broadlink", "tasmota", "zigbee2mqtt"};

Config defaultConfig() {
    // The initializers go by position and must follow the order of Config's members; the two empty
    // braces are the nested structs, filled in by name below.
    Config config = {SETPOINT_TRUNCATE, TURBO_IGNORE, "auto", 27, "auto", "", {}, {}};
    config.emitter.choice = EMITTER_LOCAL;
    config.emitter.broadlinkPort = DEFAULT_BROADLINK_PORT;
    std::snprintf(config.emitter.zigbeeBaseTopic, sizeof config.emitter.zigbeeBaseTopic,
                  "zigbee2mqtt");
    std::snprintf(config.mqtt.unitName, sizeof config.mqtt.unitName, "Air conditioner");
    std::snprintf(config.mqtt.discoveryPrefix, sizeof config.mqtt.discoveryPrefix, "homeassistant");
    std::snprintf(config.mqtt.baseTopic, sizeof config.mqtt.baseTopic, "irbeam");
    config.mqtt.powerOnWatts = DEFAULT_POWER_ON_WATTS;
    config.mqtt.powerOffWatts = DEFAULT_POWER_OFF_WATTS;
    config.mqtt.powerConfirmSeconds = DEFAULT_POWER_CONFIRM_S;
    return config;
}

// An empty name counts as none. The result is one of the two pointers given, not a copy.
const char* configPath(const char* builtInPath, const char* named) {
    return named != nullptr && named[0] != '\0' ? named : builtInPath;
}

bool readConfig(const char* path, Config& config, Error& error) {
    Place at = {path, 0};
    bool missing;
    FILE* in = openConfig(at, error, missing);
    // A missing file returns before the checks across keys, so `config` comes back just as it was
    // passed in; the defaults must already be in it, as loadConfig sees to.
    if (in == nullptr) return missing;
    int lineOf[KEY_COUNT] = {};
    char text[LINE_SIZE];
    bool ok = true;
    for (LineResult r; ok && (r = readLine(in, text)) != END;) {
        ++at.line;
        char* line = text;
        // Left in place, the mark would become part of the first key's name. Its three bytes still
        // count towards the 510.
        if (at.line == 1 && std::strncmp(line, BYTE_ORDER_MARK, 3) == 0) line += 3;
        if (r == TOO_LONG)
            ok = fail(error, at, "the line is longer than 510 characters");
        else if (r == NUL_BYTE)
            ok = fail(error, at, "a NUL byte in the line");
        else if (r == READ_ERROR)
            ok = failRead(error, at, std::strerror(errno));
        else
            ok = parseLine(line, at, lineOf, config, error);
    }
    std::fclose(in);
    return ok && checkTogether(path, lineOf, config, error) &&
           checkThresholds(path, lineOf, config, error) &&
           checkSensorTopics(path, lineOf, config, error) &&
           checkEmitter(path, lineOf, config, error);
}

bool loadConfig(const char* builtInPath, const char* named, Config& config, Error& error) {
    // The defaults replace whatever `config` held. When reading fails, it may already hold values
    // from the lines before the bad one, so it is complete only on true.
    config = defaultConfig();
    return readConfig(configPath(builtInPath, named), config, error);
}

void writeConfig(FILE* out, const Config& config) {
    std::fprintf(out, "setpoint=%s\nturbo=%s\nlirc_device=%s\ngpio=%u\nlirc_receiver=%s\n",
                 config.setpoint == SETPOINT_EXACT ? "exact" : "truncate",
                 config.turbo == TURBO_SEND ? "send" : "ignore", config.lircDevice,
                 static_cast<unsigned>(config.gpio), config.lircReceiver);
    // Left out when empty, because isPath would refuse an empty settings_dir when the file is read
    // back.
    if (config.settingsDir[0] != '\0') writeText(out, "settings_dir", config.settingsDir);
    const MqttConfig& m = config.mqtt;
    const struct {
        const char* key;
        const char* value;
    } texts[] = {
        {"mqtt_host", m.host},
        {"mqtt_username", m.username},
        {"mqtt_password_file", m.passwordFile},
        {"mqtt_ca_file", m.caFile},
        {"mqtt_cert_file", m.certFile},
        {"mqtt_key_file", m.keyFile},
        {"mqtt_client_id", m.clientId},
        {"unit_id", m.unitId},
        {"unit_name", m.unitName},
        {"discovery_prefix", m.discoveryPrefix},
        {"base_topic", m.baseTopic},
        {"room_temperature_topic", m.roomTemperatureTopic},
        {"room_temperature_template", m.roomTemperatureTemplate},
        {"room_humidity_topic", m.roomHumidityTopic},
        {"room_humidity_template", m.roomHumidityTemplate},
        {"power_sensor_topic", m.powerSensorTopic},
        {"power_sensor_field", m.powerSensorField},
        {"broadlink_host", config.emitter.broadlinkHost},
        {"tasmota_topic", config.emitter.tasmotaTopic},
        {"zigbee2mqtt_device", config.emitter.zigbeeDevice},
        {"zigbee2mqtt_base_topic", config.emitter.zigbeeBaseTopic},
    };
    // Empty texts are left out for the same reason: a written `mqtt_host=` would be refused by
    // isHost.
    for (const auto& t : texts)
        if (t.value[0] != '\0') writeText(out, t.key, t.value);
    // Six decimals match the most that parseWatts accepts, so 12.5 is written as 12.500000 and
    // read back as the same number.
    std::fprintf(out, "power_on_watts=%.6f\npower_off_watts=%.6f\npower_confirm_seconds=%u\n",
                 m.powerOnWatts, m.powerOffWatts, static_cast<unsigned>(m.powerConfirmSeconds));
    // 0 means not given here and for the keep-alive. Both parsers refuse it, so the line is
    // omitted, as it is for an unset mqtt_tls, which has no word of its own.
    if (m.port != 0) std::fprintf(out, "mqtt_port=%u\n", static_cast<unsigned>(m.port));
    if (m.keepalive != 0)
        std::fprintf(out, "mqtt_keepalive=%u\n", static_cast<unsigned>(m.keepalive));
    if (m.tls != TLS_UNSET) std::fprintf(out, "mqtt_tls=%s\n", m.tls == TLS_ON ? "on" : "off");
    std::fprintf(out, "mqtt_allow_plaintext=%s\n", m.allowPlaintext ? "yes" : "no");
    std::fprintf(out, "emitter=%s\nbroadlink_port=%u\n", EMITTER_WORDS[config.emitter.choice],
                 static_cast<unsigned>(config.emitter.broadlinkPort));
}

bool lircDeviceChoice(const Config& config, const char* named, const char*& device, Error& error) {
    // `device` only points into `named` or `config`, so it must not outlive them. It is set even
    // when the check fails.
    device = named != nullptr && named[0] != '\0' ? named : config.lircDevice;
    if (lircChoiceValid(device)) return true;
    // A choice from the file already passed this check in parseLircDevice, so the message blames
    // the name given from outside it.
    return failWith(error,
                    "IRBEAM_LIRC_DEVICE must be auto, none or a device's full path, not \"%s\".\n",
                    device);
}
