#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
    if (quoted != nullptr)
        return failWith(error, "%s:%d: %s \"%s\".\n", at.path, at.line, reason, quoted);
    return failWith(error, "%s:%d: %s.\n", at.path, at.line, reason);
}

bool failRead(Error& error, const Place& at, const char* why) {
    if (at.line == 0) return failWith(error, "%s: can't read it: %s.\n", at.path, why);
    return failWith(error, "%s:%d: can't read it: %s.\n", at.path, at.line, why);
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
bool parseSetpoint(const char* value, Config& config) {
    if (std::strcmp(value, "truncate") == 0)
        config.setpoint = SETPOINT_TRUNCATE;
    else if (std::strcmp(value, "exact") == 0)
        config.setpoint = SETPOINT_EXACT;
    else
        return false;
    return true;
}

bool parseTurbo(const char* value, Config& config) {
    if (std::strcmp(value, "ignore") == 0)
        config.turbo = TURBO_IGNORE;
    else if (std::strcmp(value, "send") == 0)
        config.turbo = TURBO_SEND;
    else
        return false;
    return true;
}

bool parseLircDevice(const char* value, Config& config) {
    if (!transmitterChoiceValid(value)) return false;
    std::snprintf(config.lircDevice, sizeof config.lircDevice, "%s", value);
    return true;
}

bool parseGpio(const char* value, Config& config) {
    const size_t digits = std::strspn(value, "0123456789");
    if (digits == 0 || digits > 2 || value[digits] != '\0') return false;
    const int pin = std::atoi(value);
    if (pin > 31) return false;
    config.gpio = static_cast<uint32_t>(pin);
    return true;
}

struct Key {
    const char* name;
    bool (*parse)(const char* value, Config& config);
    const char* expected;  // the reason given for a bad value
};

const Key keys[] = {
    {"setpoint", parseSetpoint, "setpoint must be truncate or exact, not"},
    {"turbo", parseTurbo, "turbo must be ignore or send, not"},
    {"lirc_device", parseLircDevice, "lirc_device must be auto, none or a device's full path, not"},
    {"gpio", parseGpio, "gpio must be a pin number from 0 to 31, not"},
};
constexpr int KEY_COUNT = sizeof keys / sizeof keys[0];

bool parseLine(char* text, const Place& at, bool (&seen)[KEY_COUNT], Config& config, Error& error) {
    char* comment = std::strchr(text, '#');
    if (comment != nullptr) *comment = '\0';
    char* line = trim(text);
    if (line[0] == '\0') return true;
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) return fail(error, at, "no \"=\" in", line);
    *equals = '\0';
    const char* name = trim(line);
    const char* value = trim(equals + 1);
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (std::strcmp(name, keys[i].name) != 0) continue;
        if (seen[i]) return fail(error, at, "a second value for", name);
        seen[i] = true;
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
            if (std::ferror(in)) return READ_ERROR;
            return length > 0 ? LINE : END;
        }
        if (c == '\0') return NUL_BYTE;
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
    const int fd = open(at.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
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
    FILE* in = problem == nullptr ? fdopen(fd, "r") : nullptr;
    if (in != nullptr) return in;
    if (problem == nullptr) problem = std::strerror(errno);
    close(fd);
    failRead(error, at, problem);
    return nullptr;
}

}  // namespace

Config defaultConfig() { return {SETPOINT_TRUNCATE, TURBO_IGNORE, "auto", 27}; }

const char* configPath(const char* builtInPath, const char* named) {
    return named != nullptr && named[0] != '\0' ? named : builtInPath;
}

bool readConfig(const char* path, Config& config, Error& error) {
    Place at = {path, 0};
    bool missing;
    FILE* in = openConfig(at, error, missing);
    if (in == nullptr) return missing;
    bool seen[KEY_COUNT] = {};
    char text[LINE_SIZE];
    bool ok = true;
    for (LineResult r; ok && (r = readLine(in, text)) != END;) {
        ++at.line;
        char* line = text;
        if (at.line == 1 && std::strncmp(line, BYTE_ORDER_MARK, 3) == 0) line += 3;
        if (r == TOO_LONG)
            ok = fail(error, at, "the line is longer than 510 characters");
        else if (r == NUL_BYTE)
            ok = fail(error, at, "a NUL byte in the line");
        else if (r == READ_ERROR)
            ok = failRead(error, at, std::strerror(errno));
        else
            ok = parseLine(line, at, seen, config, error);
    }
    std::fclose(in);
    return ok;
}

bool loadConfig(const char* builtInPath, const char* named, Config& config, Error& error) {
    config = defaultConfig();
    return readConfig(configPath(builtInPath, named), config, error);
}

void writeConfig(FILE* out, const Config& config) {
    std::fprintf(out, "setpoint = %s\nturbo = %s\nlirc_device = %s\ngpio = %u\n",
                 config.setpoint == SETPOINT_EXACT ? "exact" : "truncate",
                 config.turbo == TURBO_SEND ? "send" : "ignore", config.lircDevice,
                 static_cast<unsigned>(config.gpio));
}
