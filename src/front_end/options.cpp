// Option table and option loop.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "int_text.h"
#include "settings_store.h"

namespace {

char* const settingNames[SETTING_COUNT] = {
    name_of_mode,  name_of_light, name_of_fahr,   name_of_turbo,     name_of_vdir,  name_of_hdir,
    name_of_tempf, name_of_dry,   name_of_health, name_of_airchange, name_of_sleep, name_of_tdisp,
};

enum ValueRule {
    INTEGER,      // atoi's reading
    MODE_LETTER,  // c, h, a, f or d; anything else leaves the setting alone
    UNIT_LETTER,  // 1 for F or f (Fahrenheit), else 0
};

struct SettingOption {
    char letter;
    SettingIndex setting;
    ValueRule rule;
    const char* changeTrace;  // old value, then new value
    const char* savedTrace;
};

const SettingOption settingOptions[] = {
    {'t', S_TEMPF, INTEGER, "old tempF = %d, new tempF = %d\n", "after save_val()\n"},
    {'m', S_MODE, MODE_LETTER, "old mode = %c, new mode = %c\n", "after save_val()\n"},
    {'v', S_VDIR, INTEGER, "old vdir = %d, new vdir = %d\n", "after save_val()\n"},
    {'h', S_HDIR, INTEGER, "old hdir = %d, new hdir = %d\n", "after save_val()\n"},
    {'u', S_FAHR, UNIT_LETTER, "old fahr = %d, new fahr = %d\n", "after save_val()\n"},
    {'T', S_TURBO, INTEGER, "old turbo = %d, new turbo = %d\n", "after save_val()\n"},
    {'s', S_SLEEP, INTEGER, "old sleep = %d, new sleep = %d\n", "after save_val('sleep')\n"},
    {'d', S_DRY, INTEGER, "old dry = %d, new dry = %d\n", "after save_val('dry')\n"},
    {'a', S_AIRCHANGE, INTEGER, "old air_change = %d, new air_change = %d\n",
     "after save_val('air_change')\n"},
    {'H', S_HEALTH, INTEGER, "old health = %d, new health = %d\n", "after save_val('health')\n"},
    {'D', S_TDISP, INTEGER, "old tdisp = %d, new tdisp = %d\n", "after save_val()\n"},
    {'l', S_LIGHT, INTEGER, "old light = %d, new light = %d\n", "after save_val()\n"},
};

[[noreturn]] void usage() {
    std::fputs(
        "Usage: irbeam [-Verbose] [-t NN] [-p 0|1] [-m c|h|f|d] [-v 0..6] \\\n"
        "        [-h 0..6] [-u F|C] [-Turbo 0|1] ",
        stdout);
    std::puts(
        "[-sleep 0|1] [-dry 0|1] \\\n"
        "        [-airchange 0|1] [-Health 0|1] [-DispTemp 0..3]");
    std::puts("t = temp F, m = cool,heat,fan,dehumify, u = Fahrenheit/Centigrade");
    std::puts("v = vdir off,swing,horiz,15 deg,middle,30 deg,down");
    std::puts("h = hdir off,swing,left,ml,middle,mr,right");
    std::puts("T = turbo on=1 off=0");
    finish_settings();  // what the options before it wrote stays written
    std::exit(2);
}

const SettingOption* findSettingOption(char letter) {
    for (const SettingOption& option : settingOptions)
        if (option.letter == letter) return &option;
    return nullptr;
}

// The argument after the option is its value, whatever it holds.
const char* takeValue(int argc, char** argv, int& index) {
    if (++index >= argc) usage();
    return argv[index];
}

// Returns false when the value leaves the setting as it is.
bool newValue(ValueRule rule, const char* value, int32_t& result) {
    const char first = value[0];
    switch (rule) {
    case INTEGER: result = int_from_text(value); return true;
    case MODE_LETTER:
        if (first == '\0' || std::strchr("chafd", first) == nullptr) return false;
        result = first;
        return true;
    case UNIT_LETTER: result = (first == 'F' || first == 'f') ? 1 : 0; return true;
    }
    return false;
}

void applySetting(const SettingOption& option, const char* value, RunState& state) {
    int32_t updated;
    if (!newValue(option.rule, value, updated)) return;
    int32_t& current = state.setting[option.setting];
    if (updated == current) return;
    if (state.verbosity) std::printf(option.changeTrace, current, updated);
    current = updated;
    save_val(settingNames[option.setting], updated);
    if (state.verbosity) std::fputs(option.savedTrace, stdout);
}

}  // namespace

void load_settings(RunState& state) {
    state.power = 1;
    state.verbosity = 0;
    for (int i = 0; i < SETTING_COUNT; ++i) state.setting[i] = get_save(settingNames[i]);
}

void apply_options(int argc, char** argv, RunState& state) {
    for (int index = 1; index < argc; ++index) {
        if (state.verbosity) std::printf("arg counter i is %d\n", index);
        const char* arg = argv[index];
        if (arg[0] != '-') continue;
        const char letter = arg[1];
        if (letter == 'V') {
            ++state.verbosity;
            std::fputs("Verbose/debug is on\n", stdout);
        } else if (letter == 'p') {
            state.power = int_from_text(takeValue(argc, argv, index));
            if (state.verbosity) std::printf("power is %d\n", state.power);
        } else if (const SettingOption* option = findSettingOption(letter)) {
            applySetting(*option, takeValue(argc, argv, index), state);
        } else {
            usage();
        }
    }
}
