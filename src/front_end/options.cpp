// Option loop over the setting table.
#include "options.h"

#include <cstdio>

#include "int_text.h"
#include "settings_store.h"

namespace {

void usage() {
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
}

void applySetting(const SettingRow& row, const char* value, RunState& state, SaveSetting save) {
    int32_t updated;
    if (!settingValue(row.rule, value, updated)) return;
    const auto index = static_cast<int>(&row - settingTable);
    int32_t& current = state.setting[index];
    if (updated == current) return;
    if (state.verbosity) std::printf(row.changeTrace, current, updated);
    current = updated;
    save(name_global_of(index), updated);
    if (state.verbosity) std::fputs(row.savedTrace, stdout);
}

}  // namespace

void load_settings(RunState& state) {
    state.power = 1;
    state.verbosity = 0;
    for (int i = 0; i < RESET_COUNT; ++i) state.setting[i] = get_save(name_global_of(i));
    // The fan speed only when something has set it; the power that the
    // bridge last sent is its own business: a run sends what -p says.
    state.setting[S_FAN] =
        get_save_if_present(settingTable[S_FAN].name, settingTable[S_FAN].defaultValue);
    state.setting[S_POWER] = settingTable[S_POWER].defaultValue;
}

bool apply_options(int argc, char** argv, RunState& state) {
    return applyOptionsWith(argc, argv, state, save_val);
}

bool applyOptionsWith(int argc, char** argv, RunState& state, SaveSetting save) {
    for (int index = 1; index < argc; ++index) {
        if (state.verbosity) std::printf("arg counter i is %d\n", index);
        const char* arg = argv[index];
        if (arg[0] != '-') continue;
        const char letter = arg[1];
        // The argument after a value option is its value, whatever it holds.
        const bool valued = letter != 'V';
        if (valued && index + 1 >= argc) {
            usage();
            return false;
        }
        if (letter == 'V') {
            ++state.verbosity;
            std::fputs("Verbose/debug is on\n", stdout);
        } else if (letter == 'p') {
            state.power = int_from_text(argv[++index]);
            if (state.verbosity) std::printf("power is %d\n", state.power);
        } else if (const SettingRow* row = settingOfLetter(letter)) {
            applySetting(*row, argv[++index], state, save);
        } else {
            usage();
            return false;
        }
    }
    return true;
}
