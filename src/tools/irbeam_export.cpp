// irbeam-export: the frame that irbeam would send for the given settings, in
// a code form that other infrared senders take. Reads only the configuration
// file; never the settings directory, never a transmitter.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef IRBEAM_CONFIG_FILE
#error "IRBEAM_CONFIG_FILE must name the configuration file"
#endif

#include "code_writers.h"
#include "config_file.h"
#include "int_text.h"
#include "ir_timing.h"
#include "setting_table.h"
#include "smartir_file.h"
#include "state_frame.h"

namespace {

enum Format { RAW, MODE2, PRONTO, BROADLINK, SMARTIR };

const char* const formatNames[] = {"raw", "mode2", "pronto", "broadlink", "smartir"};
constexpr int FORMAT_COUNT = sizeof formatNames / sizeof formatNames[0];

struct Request {
    int32_t setting[SETTING_COUNT];
    int32_t power;
    uint8_t fan;
    Format format;
    SetpointRule setpoint;
    TurboRule turbo;
};

// A setting's values as the usage shows them: its letters ("a|c|d|f|h"),
// a flag's two numbers ("0|1"), or a range ("0..6").
void putValues(const SettingRow& row) {
    if (row.rule == MODE_LETTER) {
        for (int i = 0; i < row.words.count; ++i)
            std::fprintf(stderr, "%s%c", i ? "|" : "", static_cast<char>(row.words.word[i].value));
    } else {
        std::fprintf(stderr, row.highest - row.lowest == 1 ? "%d|%d" : "%d..%d", row.lowest,
                     row.highest);
    }
}

void usage() {
    std::fputs("Usage: irbeam-export [-f ", stderr);
    for (int i = 0; i < FORMAT_COUNT; ++i)
        std::fprintf(stderr, "%s%s", i ? "|" : "", formatNames[i]);
    // The options as irbeam spells them, each with its setting's values.
    const struct {
        const char* option;
        SettingIndex setting;
    } options[] = {
        {"] [-F ", S_FAN},         {"] [-t NN] [-p ", S_POWER},  {"]\n        [-m ", S_MODE},
        {"] [-v ", S_VDIR},        {"] [-h ", S_HDIR},           {"] [-u F|C] [-Turbo ", S_TURBO},
        {"] [-sleep ", S_SLEEP},   {"]\n        [-dry ", S_DRY}, {"] [-airchange ", S_AIRCHANGE},
        {"] [-Health ", S_HEALTH}, {"] [-DispTemp ", S_TDISP},   {"] [-l ", S_LIGHT},
    };
    for (const auto& o : options) {
        std::fputs(o.option, stderr);
        putValues(settingTable[o.setting]);
    }
    std::fprintf(stderr,
                 "]\n"
                 "Prints the frame that irbeam sends for these settings (each from its default,\n"
                 "not from the settings directory): f = format (raw: default), F = fan speed\n"
                 "(0 auto, 1 to %d); the other options as irbeam takes them.\n",
                 settingTable[S_FAN].highest);
}

bool formatOf(const char* name, Format& format) {
    for (int i = 0; i < FORMAT_COUNT; ++i)
        if (std::strcmp(name, formatNames[i]) == 0) {
            format = static_cast<Format>(i);
            return true;
        }
    return false;
}

// False for an option or value that the program does not take.
bool applyOption(char letter, const char* value, Request& r) {
    if (letter == 'p') {
        r.power = int_from_text(value);
    } else if (letter == 'F') {
        // One digit: a number of the fan's words.
        const int32_t fan = value[0] - '0';
        if (value[0] < '0' || value[0] > '9' || value[1] != '\0' ||
            !settingKnows(settingTable[S_FAN], fan))
            return false;
        r.fan = static_cast<uint8_t>(fan);
    } else if (letter == 'f') {
        return formatOf(value, r.format);
    } else if (const SettingRow* row = settingOfLetter(letter)) {
        int32_t updated;
        if (settingValue(row->rule, value, updated)) r.setting[row - settingTable] = updated;
    } else {
        return false;
    }
    return true;
}

// As irbeam reads its command line: the character after "-" names the
// option, the next argument is its value. False on any mistake.
bool readOptions(int argc, char** argv, Request& r) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0' || i + 1 >= argc) return false;
        if (!applyOption(arg[1], argv[++i], r)) return false;
    }
    return true;
}

bool writeFrame(const Request& r) {
    int32_t durations[GREE_DURATIONS];
    const int count = encodeDurations(r.setting, r.power, r.fan, setPointOf(r.setting, r.setpoint),
                                      durations, r.turbo);
    switch (r.format) {
    case RAW: writeRaw(stdout, durations, count); return true;
    case MODE2: writeMode2(stdout, IRBEAM_CARRIER_HZ, durations, count); return true;
    case PRONTO: writePronto(stdout, IRBEAM_CARRIER_HZ, durations, count); return true;
    case BROADLINK: {
        char code[BROADLINK_CODE_SIZE];
        if (!broadlinkCode(durations, count, code)) return false;
        std::printf("%s\n", code);
        return true;
    }
    case SMARTIR: return writeSmartir(stdout, r.setting, {r.setpoint, r.turbo});
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that has gone makes the write fail, and the program says so.
    std::signal(SIGPIPE, SIG_IGN);
    Config config;
    Error error;
    if (!loadConfig(IRBEAM_CONFIG_FILE, std::getenv("IRBEAM_CONFIG"), config, error))
        return statusAfter(error, 1);
    Request r;
    defaultSettings(r.setting);
    r.power = 1;
    r.fan = 0;
    r.format = RAW;
    r.setpoint = config.setpoint;
    r.turbo = config.turbo;
    if (!readOptions(argc, argv, r)) {
        usage();
        return 2;
    }
    if (!writeFrame(r)) {
        std::fputs("irbeam-export: the frame does not fit in the format.\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "irbeam-export: can't write the output: %s.\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
