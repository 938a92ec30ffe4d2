/*
 * Writes a SmartIR climate file as JSON text straight to a stream, each command an infrared frame
 * encoded for a Broadlink blaster. The caller's settings are copied, and that copy carries each
 * mode in turn down to the encoder, so the given array stays unchanged. The keys and their order
 * come from the setting table, gathered once for modes and once for fans; the commands then nest
 * by mode, fan and temperature. A code that cannot be made ends the work with false at once, and
 * text written before then stays in the stream.
 */
#include "smartir_file.h"

#include <cstring>

#include "code_writers.h"
#include "ir_timing.h"
#include "setting_table.h"
#include "state_frame.h"

namespace {

// A setting's SmartIR keys in the file's order.
struct Keys {
    const SettingWord* key[MOST_SETTING_WORDS];
    int count;
};

// Collects the words that have a SmartIR name, ordered by their place, which must lie from 0 to
// words.count - 1 to be found. The pointers lead into settingTable, not to copies.
Keys keysOf(SettingIndex setting) {
    Keys keys = {{}, 0};
    const SettingWords& words = settingTable[setting].words;
    for (int place = 0; place < words.count; ++place)
        for (int i = 0; i < words.count; ++i)
            if (words.word[i].smartir != nullptr && words.word[i].smartirPlace == place)
                keys.key[keys.count++] = &words.word[i];
    return keys;
}

struct Temperatures {
    char unit;
    int lowest, highest;
};

// The °F range 61 to 86 is the larger one, with 86 - 61 + 1 = 26 codes; °C needs 30 - 16 + 1 = 15.
// A wider range needs a larger value here, as writeFanMode sizes its array by it.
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

void writeList(FILE* out, const char* name, const Keys& keys) {
    std::fprintf(out, "  \"%s\": [", name);
    for (int i = 0; i < keys.count; ++i)
        std::fprintf(out, "%s\"%s\"", i ? ", " : "", keys.key[i]->smartir);
    std::fputs("],\n", out);
}

// One fan mode's codes: one per temperature, or the catch-all "-" when the
// frame does not depend on the temperature.
bool writeFanMode(FILE* out, const int32_t* setting, const SettingWord& fan, const Temperatures& t,
                  TurboRule turbo) {
    Code codes[MOST_TEMPERATURES];
    const int count = t.highest - t.lowest + 1;
    bool allSame = true;
    for (int i = 0; i < count; ++i) {
        if (!codeOf(setting, 1, fan.frameCode, setPointOfKey(t, t.lowest + i), turbo, codes[i]))
            return false;
        // One code that differs from the first brings back a key per temperature for the whole fan
        // mode.
        allSame = allSame && std::strcmp(codes[i], codes[0]) == 0;
    }
    std::fprintf(out, "      \"%s\": {\n", fan.smartir);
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
    // Both conditions must hold: a unit set to Fahrenheit under another set point rule still gets
    // a °C file.
    const bool fahrenheit = setting[S_FAHR] == 1 && rule == SETPOINT_EXACT;
    const Temperatures t =
        fahrenheit ? Temperatures{'F', settingTable[S_TEMPF].lowest, settingTable[S_TEMPF].highest}
                   : Temperatures{'C', GREE_MIN_CELSIUS, GREE_MAX_CELSIUS};
    Code off;
    // The off code is made before the first write, so a failure here leaves the stream untouched.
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
    const Keys modes = keysOf(S_MODE);
    const Keys fans = keysOf(S_FAN);
    writeList(out, "operationModes", modes);
    writeList(out, "fanModes", fans);
    std::fprintf(out, "  \"commands\": {\n    \"off\": \"%s\",\n", off);
    for (int m = 0; m < modes.count; ++m) {
        setting[S_MODE] = modes.key[m]->value;
        std::fprintf(out, "    \"%s\": {\n", modes.key[m]->smartir);
        for (int f = 0; f < fans.count; ++f) {
            if (!writeFanMode(out, setting, *fans.key[f], t, rules.turbo)) return false;
            std::fputs(f + 1 < fans.count ? ",\n" : "\n", out);
        }
        std::fprintf(out, "    }%s\n", m + 1 < modes.count ? "," : "");
    }
    std::fputs("  }\n}\n", out);
    return true;
}
