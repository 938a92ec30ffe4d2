/*
 * Builds Gree frames for the model last chosen with GreeSetModel and writes them as symbol
 * strings. Greegenmesg first turns user-level settings into protocol codes, while buildGree takes
 * the codes as given; both then go through greeFrameOf and greeSymbolsOf. The model and its texts
 * are kept between calls, so the model has to be set before a frame is built.
 */
#include "gree_encoder.h"

namespace {

uint8_t greeModel = 0;
const char* _model = nullptr;
const char* _info = nullptr;

}  // namespace

void GreeSetModel(int modelId) {
    // An id for which this returns null keeps the earlier texts, yet it still becomes the current
    // model below: -1 is stored as 255.
    if (const GreeModelInfo* named = greeModelInfo(modelId)) {
        _model = named->name;
        _info = named->info;
    }
    greeModel = static_cast<uint8_t>(modelId & 0xFF);
}

const char* Greemodel() { return _model; }

const char* Greeinfo() { return _info; }

void buildGree(uint8_t powerBits, uint8_t modeBits, uint8_t fanBits, uint8_t tempCode,
               uint8_t vdirCode, uint8_t hdirCode, uint8_t light, uint8_t fahr, uint8_t turbo,
               uint8_t dry, uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
               char* out) {
    // The values are matched by position, so this order must follow GreeCodes.
    const GreeCodes codes = {powerBits, modeBits,  fanBits,     tempCode, vdirCode,
                             hdirCode,  light,     fahr,        turbo,    dry,
                             health,    airchange, tempdisplay, sleep,    0};
    uint8_t frame[GREE_FRAME_BYTES];
    greeFrameOf(codes, greeModel, frame);
    greeSymbolsOf(frame, out);
}

void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr, uint8_t turbo, uint8_t dry,
                 uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep, char* out) {
    // The added 0 selects the overload that takes a half step.
    Greegenmesg(power, modeCode, fan, tempC, vdir, hdir, light, fahr, turbo, dry, health, airchange,
                tempdisplay, sleep, 0, out);
}

void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr, uint8_t /*turbo*/, uint8_t dry,
                 uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
                 uint8_t halfStep, char* out) {
    // Every frame built here carries turbo off, whatever the setting holds.
    const GreeCommand command = {power,  modeCode,  fan,         tempC, vdir,
                                 hdir,   light,     fahr,        0,     dry,
                                 health, airchange, tempdisplay, sleep, halfStep};
    uint8_t frame[GREE_FRAME_BYTES];
    // Both calls need the same model, since the codes are mapped for the layout they are packed
    // into.
    greeFrameOf(greeCodesOf(command, greeModel), greeModel, frame);
    greeSymbolsOf(frame, out);
}
