#include "frame_meaning.h"

#include "frame_finder.h"
#include "frame_symbols.h"
#include "setting_table.h"

namespace {

struct Mode {
    char letter;
    const char* name;
};

// By the frame's three mode bits.
const Mode modes[] = {{'a', "auto"}, {'c', "cool"}, {'d', "dry"}, {'f', "fan"}, {'h', "heat"}};
constexpr int MODE_COUNT = sizeof modes / sizeof modes[0];

const char* const verticalVanes[] = {"off", "swing", "horiz", "15 deg", "middle", "30 deg", "down"};
const char* const horizontalVanes[] = {"off", "swing", "left", "ml", "middle", "mr", "right"};
const char* const fans[] = {"auto", "1", "2", "3"};
constexpr int VANE_COUNT = sizeof verticalVanes / sizeof verticalVanes[0];

const char* vaneName(const char* const* names, int code) {
    return code < VANE_COUNT ? names[code] : "unknown";
}

// A -t value that irbeam, with this installation's conversion, sends as the
// frame's set point; 0 when none does. Tried outward from the nearest °F, so
// that the clamps at the ends do not answer for them.
int optionFahrenheit(const FrameFields& x, SetpointRule rule) {
    int32_t setting[SETTING_COUNT];
    defaultSettings(setting);
    setting[S_FAHR] = x.fahr;
    const int near = (x.celsius * 9 + 4) / 5 + 32;  // rounded up
    for (int step = 0; step < 8; ++step) {
        setting[S_TEMPF] = near + (step % 2 ? -(step + 1) / 2 : step / 2);
        const SetPoint p = setPointOf(setting, rule);
        if (p.celsius == x.celsius && p.halfStep == x.halfStep) return setting[S_TEMPF];
    }
    return 0;
}

void printTemperature(FILE* out, const FrameFields& x, bool autoMode) {
    std::fprintf(out, "temperature: %d%s °C", x.celsius, x.halfStep ? ".5" : "");
    const int f = x.fahr ? remoteFahrenheit(x.celsius, x.halfStep) : 0;
    if (f) std::fprintf(out, " = %d °F", f);
    std::fprintf(out, " (Fahrenheit flag %d, half step %d)%s\n", x.fahr, x.halfStep,
                 autoMode ? "; auto always sends 25 °C" : "");
}

}  // namespace

FrameFields frameFields(const uint8_t* f) {
    FrameFields x;
    x.modeBits = f[0] & 0x07;
    x.power = f[0] >> 3 & 1;
    x.fan = f[0] >> 4 & 3;
    x.swing = f[0] >> 6 & 1;
    x.sleep = f[0] >> 7 & 1;
    x.celsius = GREE_MIN_CELSIUS + (f[1] & 0x0F);
    x.turbo = f[2] >> 4 & 1;
    x.light = f[2] >> 5 & 1;
    x.health = f[2] >> 6 & 1;
    x.dry = f[2] >> 7 & 1;
    x.airchange = f[3] & 1;
    x.halfStep = f[3] >> 2 & 1;
    x.fahr = f[3] >> 3 & 1;
    x.vdir = f[4] & 0x0F;
    x.hdir = f[4] >> 4;
    x.display = f[5] & 3;
    return x;
}

int remoteFahrenheit(int celsius, int halfStep) {
    for (int f = REMOTE_FAHRENHEIT_LOWEST; f <= REMOTE_FAHRENHEIT_HIGHEST; ++f) {
        const SetPoint p = exactSetPoint(f, 1);
        if (p.celsius == celsius && p.halfStep == halfStep) return f;
    }
    return 0;
}

bool checkNibbleRight(const uint8_t* frame) {
    const auto sent = static_cast<uint8_t>(frame[GREE_FRAME_BYTES - 1] & 0xF0);
    return sent == greeCheck(frame, IRBEAM_MODEL) || sent == (greeCheck(frame, 1) & 0xF0);
}

CaptureVerdict frameInCapture(const int32_t* durations, int count, uint8_t* frame) {
    FrameSearch search;
    char fault[SYMBOL_FAULT_SIZE];
    if (!findFrame(durations, count, search) || !frameFromSymbols(search.symbols, frame, fault))
        return CAPTURE_NO_FRAME;
    return checkNibbleRight(frame) ? CAPTURE_FRAME : CAPTURE_WRONG_CHECK;
}

bool printCheck(FILE* out, const uint8_t* frame) {
    const uint8_t model3 = greeCheck(frame, IRBEAM_MODEL);
    const uint8_t model1 = greeCheck(frame, 1);
    const uint8_t sent = frame[GREE_FRAME_BYTES - 1];
    std::fprintf(out, "check nibble: %X, %s by model 3's rule", sent >> 4,
                 sent == model3 ? "right" : "wrong");
    if (sent != model3) std::fprintf(out, " (it gives %X)", model3 >> 4);
    std::fprintf(out, "; model 1's rule gives %02X for the last byte: %s\n", model1,
                 sent == model1 ? "right" : "wrong");
    return sent == model3;
}

void printMeaning(FILE* out, const uint8_t* frame, SetpointRule rule) {
    const FrameFields x = frameFields(frame);
    // Real remotes keep the mode bits in their power-off frames.
    const Mode* mode = x.modeBits < MODE_COUNT ? &modes[x.modeBits] : nullptr;
    std::fprintf(out, "power: %d (%s)\n", x.power, x.power ? "on" : "off");
    if (mode != nullptr)
        std::fprintf(out, "mode: %c (%s)\n", mode->letter, mode->name);
    else
        std::fprintf(out, "mode: unknown (bits %d)\n", x.modeBits);
    // Only a unit that is on in auto ignores the frame's set point.
    const bool autoMode = x.power && mode != nullptr && mode->letter == 'a';
    printTemperature(out, x, autoMode);
    std::fprintf(out, "vertical vane: %d (%s)%s\n", x.vdir, vaneName(verticalVanes, x.vdir),
                 x.swing != (x.vdir == 1) ? ", swing flag disagrees" : "");
    std::fprintf(out, "horizontal vane: %d (%s)\n", x.hdir, vaneName(horizontalVanes, x.hdir));
    std::fprintf(out, "light: %d\nsleep: %d\ndry: %d\nhealth: %d\nair change: %d\n", x.light,
                 x.sleep, x.dry, x.health, x.airchange);
    std::fprintf(out, "display: %d\nturbo: %d\nfan: %d (%s)\n", x.display, x.turbo, x.fan,
                 fans[x.fan]);

    std::fprintf(out, "irbeam-export options: -p %d", x.power);
    if (mode != nullptr) std::fprintf(out, " -%c %c", settingTable[S_MODE].letter, mode->letter);
    const int tempF = autoMode ? 0 : optionFahrenheit(x, rule);
    if (tempF) std::fprintf(out, " -%c %d", settingTable[S_TEMPF].letter, tempF);
    std::fprintf(out, " -%c %c", settingTable[S_FAHR].letter, x.fahr ? 'F' : 'C');
    const struct {
        SettingIndex setting;
        int value;
    } rest[] = {{S_VDIR, x.vdir},           {S_HDIR, x.hdir},     {S_LIGHT, x.light},
                {S_SLEEP, x.sleep},         {S_DRY, x.dry},       {S_HEALTH, x.health},
                {S_AIRCHANGE, x.airchange}, {S_TDISP, x.display}, {S_TURBO, x.turbo}};
    for (const auto& r : rest)
        std::fprintf(out, " -%c %d", settingTable[r.setting].letter, r.value);
    std::fprintf(out, " -F %d\n", x.fan);
}
