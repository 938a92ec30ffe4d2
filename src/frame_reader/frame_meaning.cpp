#include "frame_meaning.h"

#include "frame_finder.h"
#include "frame_symbols.h"
#include "setting_table.h"

namespace {

// A word of the setting's row, or "unknown" for a code that it has no word for.
const char* shownWord(SettingIndex setting, int code) {
    const SettingWord* word = settingWordOfCode(settingTable[setting], code);
    return word != nullptr ? word->shown : "unknown";
}

// A -t value that irbeam, with this installation's conversion, sends as the
// frame's set point; 0 when none does. Tried outward from the nearest °F, so
// that the clamps at the ends do not answer for them.
int optionFahrenheit(const FrameFields& x, SetpointRule rule) {
    const int near = (x.celsius * 9 + 4) / 5 + 32;  // rounded up
    const int32_t tempF =
        fahrenheitSending(setPointOfFrame(x), x.fahr, rule, {near, near - 4, near + 3, true});
    return tempF > 0 ? tempF : 0;
}

void printTemperature(FILE* out, const FrameFields& x, bool autoMode) {
    std::fprintf(out, "temperature: %d%s °C", x.celsius, x.halfStep ? ".5" : "");
    const int f = x.fahr ? remoteFahrenheit(setPointOfFrame(x)) : -1;
    if (f > 0) std::fprintf(out, " = %d °F", f);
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

SetPoint setPointOfFrame(const FrameFields& x) {
    return {static_cast<uint8_t>(x.celsius), static_cast<uint8_t>(x.halfStep)};
}

const SettingWord* modeOfFrame(const FrameFields& x) {
    return settingWordOfCode(settingTable[S_MODE],
                             greeModeOfBits(static_cast<uint8_t>(x.modeBits)));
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
    const SettingWord* mode = modeOfFrame(x);
    std::fprintf(out, "power: %d (%s)\n", x.power, x.power ? "on" : "off");
    if (mode != nullptr)
        std::fprintf(out, "mode: %c (%s)\n", static_cast<char>(mode->value), mode->shown);
    else
        std::fprintf(out, "mode: unknown (bits %d)\n", x.modeBits);
    // Only a unit that is on in auto ignores the frame's set point.
    const bool autoMode = x.power && mode != nullptr && mode->frameCode == GREE_MODE_AUTO;
    printTemperature(out, x, autoMode);
    std::fprintf(out, "vertical vane: %d (%s)%s\n", x.vdir, shownWord(S_VDIR, x.vdir),
                 x.swing != (x.vdir == 1) ? ", swing flag disagrees" : "");
    std::fprintf(out, "horizontal vane: %d (%s)\n", x.hdir, shownWord(S_HDIR, x.hdir));
    std::fprintf(out, "light: %d\nsleep: %d\ndry: %d\nhealth: %d\nair change: %d\n", x.light,
                 x.sleep, x.dry, x.health, x.airchange);
    std::fprintf(out, "display: %d\nturbo: %d\nfan: %d (%s)\n", x.display, x.turbo, x.fan,
                 shownWord(S_FAN, x.fan));

    std::fprintf(out, "irbeam-export options: -p %d", x.power);
    if (mode != nullptr)
        std::fprintf(out, " -%c %c", settingTable[S_MODE].letter, static_cast<char>(mode->value));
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
