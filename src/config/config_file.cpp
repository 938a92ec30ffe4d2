#include "config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Config config = {SETPOINT_TRUNCATE, "auto", 27};

namespace {

constexpr int LINE_SIZE = 512;

struct Place {
    const char* path;
    int line;
};

// "FILE:LINE: reason." or "FILE:LINE: reason "value"."
[[noreturn]] void fail(const Place& at, const char* reason, const char* quoted = nullptr) {
    if (quoted != nullptr)
        std::fprintf(stderr, "%s:%d: %s \"%s\".\n", at.path, at.line, reason, quoted);
    else
        std::fprintf(stderr, "%s:%d: %s.\n", at.path, at.line, reason);
    std::exit(1);
}

[[noreturn]] void failRead(const Place& at, int error) {
    if (at.line == 0)
        std::fprintf(stderr, "%s: can't read it: %s.\n", at.path, std::strerror(error));
    else
        std::fprintf(stderr, "%s:%d: can't read it: %s.\n", at.path, at.line, std::strerror(error));
    std::exit(1);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims in place; returns the first kept character.
char* trim(char* text) {
    while (isBlank(*text)) ++text;
    char* end = text + std::strlen(text);
    while (end > text && isBlank(end[-1])) --end;
    *end = '\0';
    return text;
}

// Each parser returns false when the value is not one it takes.
bool parseSetpoint(const char* value) {
    if (std::strcmp(value, "truncate") == 0)
        config.setpoint = SETPOINT_TRUNCATE;
    else if (std::strcmp(value, "exact") == 0)
        config.setpoint = SETPOINT_EXACT;
    else
        return false;
    return true;
}

bool parseLircDevice(const char* value) {
    const bool named = std::strcmp(value, "auto") == 0 || std::strcmp(value, "none") == 0;
    if (!named && (value[0] != '/' || std::strlen(value) >= sizeof config.lircDevice)) return false;
    std::snprintf(config.lircDevice, sizeof config.lircDevice, "%s", value);
    return true;
}

bool parseGpio(const char* value) {
    const size_t digits = std::strspn(value, "0123456789");
    if (digits == 0 || digits > 2 || value[digits] != '\0') return false;
    const int pin = std::atoi(value);
    if (pin > 31) return false;
    config.gpio = static_cast<unsigned int>(pin);
    return true;
}

struct Key {
    const char* name;
    bool (*parse)(const char* value);
    const char* expected;  // the reason given for a bad value
};

const Key keys[] = {
    {"setpoint", parseSetpoint, "setpoint must be truncate or exact, not"},
    {"lirc_device", parseLircDevice, "lirc_device must be auto, none or a device's full path, not"},
    {"gpio", parseGpio, "gpio must be a pin number from 0 to 31, not"},
};
constexpr int KEY_COUNT = sizeof keys / sizeof keys[0];

void parseLine(char* text, const Place& at, bool (&seen)[KEY_COUNT]) {
    char* comment = std::strchr(text, '#');
    if (comment != nullptr) *comment = '\0';
    char* line = trim(text);
    if (line[0] == '\0') return;
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) fail(at, "no \"=\" in", line);
    *equals = '\0';
    const char* name = trim(line);
    const char* value = trim(equals + 1);
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (std::strcmp(name, keys[i].name) != 0) continue;
        if (seen[i]) fail(at, "a second value for", name);
        seen[i] = true;
        if (!keys[i].parse(value)) fail(at, keys[i].expected, value);
        return;
    }
    fail(at, "unknown key", name);
}

}  // namespace

void load_config(const char* builtInPath) {
    const char* named = std::getenv("IRBEAM_CONFIG");
    Place at = {named != nullptr && named[0] != '\0' ? named : builtInPath, 0};
    FILE* in = std::fopen(at.path, "re");
    if (in == nullptr) {
        if (errno == ENOENT) return;
        failRead(at, errno);
    }
    bool seen[KEY_COUNT] = {};
    char text[LINE_SIZE];
    while (std::fgets(text, sizeof text, in) != nullptr) {
        ++at.line;
        if (std::strchr(text, '\n') == nullptr && !std::feof(in))
            fail(at, "the line is longer than 510 characters");
        parseLine(text, at, seen);
    }
    if (std::ferror(in)) failRead(at, errno);
    std::fclose(in);
}
