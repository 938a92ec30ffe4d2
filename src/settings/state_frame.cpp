/*
 * Settings become a transmission in stages: commandOf gathers the fields, frameOf packs them into
 * bytes, encodeState turns those into symbols and encodeDurations into timings. The last two run
 * the earlier stages themselves, and no state is kept between calls.
 */
#include "state_frame.h"

#include "ir_timing.h"
#include "setting_table.h"

namespace {

// Wraps rather than clamps: 256 becomes 0 and -1 becomes 255.
uint8_t low8(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

SetPoint setPointOf(const int32_t* setting, SetpointRule rule) {
    return setPointFor(setting[S_TEMPF], setting[S_FAHR], rule);
}

int modeCodeOf(int32_t modeLetter) {
    const SettingWord* mode = settingWordOf(settingTable[S_MODE], modeLetter);
    return mode != nullptr ? mode->frameCode : static_cast<int>(GREE_MODE_AUTO);
}

GreeCommand commandOf(const int32_t* s, int32_t power, uint8_t fan, SetPoint setPoint,
                      TurboRule turbo) {
    // Zeroed first, so a field not assigned below is 0.
    GreeCommand c = {};
    // Power and fan come from the arguments; s[S_POWER] and s[S_FAN] are not read, so callers must
    // pass them.
    c.power = low8(power);
    c.modeCode = low8(modeCodeOf(s[S_MODE]));
    c.fan = fan;
    c.tempC = setPoint.celsius;
    c.vdir = low8(s[S_VDIR]);
    c.hdir = low8(s[S_HDIR]);
    c.light = low8(s[S_LIGHT]);
    c.fahr = low8(s[S_FAHR]);
    c.turbo = turbo == TURBO_SEND ? low8(s[S_TURBO]) : 0;
    c.dry = low8(s[S_DRY]);
    c.health = low8(s[S_HEALTH]);
    c.airchange = low8(s[S_AIRCHANGE]);
    c.tempdisplay = low8(s[S_TDISP]);
    c.sleep = low8(s[S_SLEEP]);
    c.halfStep = setPoint.halfStep;
    return c;
}

void frameOf(const GreeCommand& command, uint8_t* frame) {
    greeFrameOf(greeCodesOf(command, IRBEAM_MODEL), IRBEAM_MODEL, frame);
}

void encodeState(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                 char* symbols, TurboRule turbo) {
    uint8_t frame[GREE_FRAME_BYTES];
    frameOf(commandOf(setting, power, fan, setPoint, turbo), frame);
    greeSymbolsOf(frame, symbols);
}

int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                    int32_t* durations, TurboRule turbo) {
    // The extra character holds the NUL that encodeState writes.
    char symbols[GREE_SYMBOLS + 1];
    encodeState(setting, power, fan, setPoint, symbols, turbo);
    // The caller's array needs room for GREE_DURATIONS entries.
    return symbolDurations(symbols, durations, GREE_DURATIONS);
}
