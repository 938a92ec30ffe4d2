#include "smartir_file.h"

#include <cstring>

#include "code_writers.h"
#include "ir_timing.h"
#include "setting_table.h"
#include "state_frame.h"

namespace {

struct Key {
    const char* name;
    char value;  // the mode letter or the fan speed
};

const Key operationModes[] = {
    {"cool", 'c'}, {"heat", 'h'}, {"dry", 'd'}, {"fan_only", 'f'}, {"auto", 'a'},
};
const Key fanModes[] = {{"auto", 0}, {"low", 1}, {"mid", 2}, {"high", 3}};

struct Temperatures {
    char unit;
    int lowest, highest;
};

constexpr int MOST_TEMPERATURES = 26;
using Code = char[BROADLINK_CODE_SIZE];

// The set point that a key stands for: a °F of the remote's table, or a
// whole °C without the half step.
SetPoint setPointOfKey(const Temperatures& t, int key) {
    return t.unit == 'F' ? exactSetPoint(key, 1) : SetPoint{static_cast<uint8_t>(key), 0};
}

bool codeOf(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint, TurboRule turbo,
            char* code) {
    int32_t durations[GREE_DURATIONS];
    const int count = encodeDurations(setting, power, fan, setPoint, durations, turbo);
    return broadlinkCode(durations, count, code);
}

void writeList(FILE* out, const char* name, const Key* keys, int count) {
    std::fprintf(out, "  \"%s\": [", name);
    for (int i = 0; i < count; ++i) std::fprintf(out, "%s\"%s\"", i ? ", " : "", keys[i].name);
    std::fputs("],\n", out);
}

// One fan mode's codes: one per temperature, or the catch-all "-" when the
// frame does not depend on the temperature.
bool writeFanMode(FILE* out, const int32_t* setting, const Key& fan, const Temperatures& t,
                  TurboRule turbo) {
    Code codes[MOST_TEMPERATURES];
    const int count = t.highest - t.lowest + 1;
    bool allSame = true;
    for (int i = 0; i < count; ++i) {
        if (!codeOf(setting, 1, static_cast<uint8_t>(fan.value), setPointOfKey(t, t.lowest + i),
                    turbo, codes[i]))
            return false;
        allSame = allSame && std::strcmp(codes[i], codes[0]) == 0;
    }
    std::fprintf(out, "      \"%s\": {\n", fan.name);
    if (allSame) {
        std::fprintf(out, "        \"-\": \"%s\"\n", codes[0]);
    } else {
        for (int i = 0; i < count; ++i)
            std::fprintf(out, "        \"%d\": \"%s\"%s\n", t.lowest + i, codes[i],
                         i + 1 < count ? "," : "");
    }
    std::fputs("      }", out);
    return true;
}

}  // namespace

bool writeSmartir(FILE* out, const int32_t* given, FrameRules rules) {
    const SetpointRule rule = rules.setpoint;
    int32_t setting[SETTING_COUNT];
    std::memcpy(setting, given, sizeof setting);
    const bool fahrenheit = setting[S_FAHR] == 1 && rule == SETPOINT_EXACT;
    const Temperatures t =
        fahrenheit ? Temperatures{'F', REMOTE_FAHRENHEIT_LOWEST, REMOTE_FAHRENHEIT_HIGHEST}
                   : Temperatures{'C', GREE_MIN_CELSIUS, GREE_MAX_CELSIUS};
    Code off;
    if (!codeOf(setting, 0, 0, setPointOf(setting, rule), rules.turbo, off)) return false;
    std::fprintf(out,
                 "{\n"
                 "  \"manufacturer\": \"Gree\",\n"
                 "  \"supportedModels\": [\"%s\"],\n"
                 "  \"supportedController\": \"Broadlink\",\n"
                 "  \"commandsEncoding\": \"Base64\",\n"
                 "  \"temperatureUnit\": \"%c\",\n"
                 "  \"minTemperature\": %d,\n"
                 "  \"maxTemperature\": %d,\n"
                 "  \"precision\": 1,\n",
                 greeModelInfo(IRBEAM_MODEL)->name, t.unit, t.lowest, t.highest);
    writeList(out, "operationModes", operationModes, sizeof operationModes / sizeof(Key));
    writeList(out, "fanModes", fanModes, sizeof fanModes / sizeof(Key));
    std::fprintf(out, "  \"commands\": {\n    \"off\": \"%s\",\n", off);
    const int modeCount = sizeof operationModes / sizeof(Key);
    const int fanCount = sizeof fanModes / sizeof(Key);
    for (int m = 0; m < modeCount; ++m) {
        setting[S_MODE] = operationModes[m].value;
        std::fprintf(out, "    \"%s\": {\n", operationModes[m].name);
        for (int f = 0; f < fanCount; ++f) {
            if (!writeFanMode(out, setting, fanModes[f], t, rules.turbo)) return false;
            std::fputs(f + 1 < fanCount ? ",\n" : "\n", out);
        }
        std::fprintf(out, "    }%s\n", m + 1 < modeCount ? "," : "");
    }
    std::fputs("  }\n}\n", out);
    return true;
}
