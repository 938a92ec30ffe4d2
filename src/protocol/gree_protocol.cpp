/*
 * Turns a user-level command into a Gree frame in stages: `greeCodesOf` maps the settings to
 * codes, `greeFrameOf` packs them into eight bytes and adds the check value, and `greeSymbolsOf`
 * spells the bytes out as symbols. Each stage works on the result of the one before, so the same
 * model id must be given to the first two. The id decides which settings reach the frame, where
 * they go and how the check is made. The tables are constant and are only read.
 */
#include "gree_protocol.h"

#include <algorithm>

namespace {

const GreeModelInfo models[] = {
    {"gree", "{\"mdl\":\"gree\",\"dn\":\"Gree\",\"mT\":16,\"xT\":30,\"fs\":3}"},
    {"greeyan", "{\"mdl\":\"greeyan\",\"dn\":\"Gree YAN\",\"mT\":16,\"xT\":30,\"fs\":3}"},
    {"greeyaa", "{\"mdl\":\"greeyaa\",\"dn\":\"Gree YAA\",\"mT\":16,\"xT\":30,\"fs\":3}"},
    {"greeYAG1FBF", "{\"mdl\":\"greeyag\",\"dn\":\"Gree YAG1FBF\",\"mT\":16,\"xT\":30,\"fs\":3}"},
};
constexpr int MODEL_COUNT = sizeof models / sizeof models[0];

uint8_t lowNibble(uint8_t b) { return b & 0x0F; }
uint8_t highNibble(uint8_t b) { return b >> 4; }

// Model 1 keeps only bits 6 and 7 of the sum of the shifted low nibbles.
uint8_t checkModel1(const uint8_t* frame) {
    // Each shifted nibble is cut to a byte before adding. Bytes 0x09 and 0x05 give 0x90 + 0x50 =
    // 0xE0, and the mask leaves 0xC0.
    uint8_t sum = static_cast<uint8_t>(static_cast<uint8_t>(frame[0] << 4) +
                                       static_cast<uint8_t>(frame[1] << 4));
    return sum & 0xC0;
}

// Model 3's nibble sum; also used for models 0 and 2 and unknown ids, where the
// high nibbles of bytes 4 to 6 are zero anyway.
uint8_t checkNibbleSum(const uint8_t* frame) {
    // For model 0 with power on, cool, automatic fan and 25 degrees, bytes 0 and 1 are both 0x09:
    // 9 + 9 + 10 = 28, or 0x1C, which gives 0xC0. Model 2 sets byte 6 to 0x20, which adds 2 and
    // makes it 0xE0.
    int sum = lowNibble(frame[0]) + lowNibble(frame[1]) + lowNibble(frame[2]) +
              lowNibble(frame[3]) + highNibble(frame[4]) + highNibble(frame[5]) +
              highNibble(frame[6]) + 10;
    return static_cast<uint8_t>((sum & 0x0F) << 4);
}

// Writes one byte as eight "0"/"1" symbols, least significant bit first.
char* putByte(char* pos, uint8_t b) {
    // 0x09 becomes "10010000". The returned position lets calls be chained.
    for (int bit = 0; bit < 8; ++bit) *pos++ = (b >> bit) & 1 ? '1' : '0';
    return pos;
}

uint8_t flag(uint8_t value, uint8_t bits) { return value ? bits : 0; }

struct ModeBits {
    uint8_t code;
    uint8_t bits;
};
// Mode code to the frame's mode bits; an unlisted code keeps the heat bits.
const ModeBits modeBits[] = {{GREE_MODE_AUTO, 0},
                             {GREE_MODE_HEAT, 4},
                             {GREE_MODE_COOL, 1},
                             {GREE_MODE_DRY, 2},
                             {GREE_MODE_FAN, 3}};

}  // namespace

uint8_t greeModeOfBits(uint8_t bits) {
    for (const ModeBits& m : modeBits)
        if (m.bits == bits) return m.code;
    return 0;
}

const GreeModelInfo* greeModelInfo(int modelId) {
    return modelId >= 0 && modelId < MODEL_COUNT ? &models[modelId] : nullptr;
}

uint8_t greeCheck(const uint8_t* frame, int modelId) {
    return modelId == 1 ? checkModel1(frame) : checkNibbleSum(frame);
}

GreeCodes greeCodesOf(const GreeCommand& c, uint8_t model) {
    // The values follow the field order of `GreeCodes`, so a field added or moved there must be
    // matched here. The start is power on with the heat bits; fan, temperature and vanes stay 0
    // until set below.
    GreeCodes codes = {8,
                       4,
                       0,
                       0,
                       0,
                       0,
                       c.light,
                       c.fahr,
                       c.turbo,
                       c.dry,
                       c.health,
                       c.airchange,
                       c.tempdisplay,
                       c.sleep,
                       c.halfStep};
    uint8_t fan = c.fan;
    uint8_t tempC = c.tempC;
    // Power off clears the mode bits as well and skips the overrides for auto and dry, so the
    // requested fan and temperature are still encoded.
    if (c.power == 0) {
        codes.powerBits = 0;
        codes.modeBits = 0;
    } else {
        for (const ModeBits& m : modeBits)
            if (m.code == c.modeCode) codes.modeBits = m.bits;
        if (c.modeCode == GREE_MODE_AUTO) {
            // Auto is sent with a fixed 25 degrees, code 9.
            tempC = 25;
            codes.halfStep = 0;  // the requested temperature is not sent
        } else if (c.modeCode == GREE_MODE_DRY) {
            // Dry runs at fan speed 1, whatever was requested.
            fan = 1;
        }
    }
    // The speed goes into bits 4 and 5: fan 2 gives 0x20. A speed above 3 stays at 0, which is
    // auto.
    if (fan >= 1 && fan <= GREE_FASTEST_FAN) codes.fanBits = static_cast<uint8_t>(fan * 16);
    // A vane position above 6 leaves the code at 0.
    if ((model == 1 || model == 3) && c.vdir <= GREE_LAST_VANE) codes.vdirCode = c.vdir;
    if (model == 3 && c.hdir <= GREE_LAST_VANE) codes.hdirCode = c.hdir;
    // Outside 16..30 the nearest end of the range, never a stray code.
    codes.tempCode = static_cast<uint8_t>(std::clamp(tempC, GREE_MIN_CELSIUS, GREE_MAX_CELSIUS) -
                                          GREE_MIN_CELSIUS);
    return codes;
}

void greeFrameOf(const GreeCodes& c, uint8_t model, uint8_t* frame) {
    // Bytes that a model does not set must be 0, as the caller's buffer may hold an older frame.
    std::fill(frame, frame + GREE_FRAME_BYTES, 0);
    frame[3] = 0x50;
    // The parts share no bits: mode in 0 to 2, power in 3, fan in 4 and 5, sleep in 7. Bit 6 is
    // left for the vane cases below.
    frame[0] = c.fanBits | c.modeBits | c.powerBits | flag(c.sleep, 0x80);
    frame[1] = c.tempCode;
    switch (model) {
    case 1:
        frame[2] = c.turbo ? 0x70 : 0x50;
        frame[4] = c.vdirCode;
        break;
    case 2:
        frame[2] = 0x20 | flag(c.turbo, 0x10);
        frame[6] = 0x20;
        if (c.vdirCode == 1)
            frame[0] |= 0x40;
        else if (c.vdirCode != 0)
            frame[5] = c.vdirCode;
        break;
    case 3:
        frame[2] =
            flag(c.turbo, 0x10) | flag(c.light, 0x20) | flag(c.health, 0x40) | flag(c.dry, 0x80);
        // Horizontal code 2 and vertical code 1 give 0x21. The check takes only the high nibble of
        // this byte, so the vertical code does not affect it here.
        frame[4] = static_cast<uint8_t>((c.hdirCode << 4) | c.vdirCode);
        if (c.vdirCode == 1) frame[0] |= 0x40;
        // The flags fill the low nibble, which the check sum includes, and leave the fixed 0x50 as
        // it is.
        frame[3] = 0x50 | flag(c.fahr, 0x08) | flag(c.halfStep, 0x04) | flag(c.airchange, 0x01);
        frame[5] = c.tempdisplay & 3;
        break;
    default: break;
    }
    // This must come last: the check reads the finished bytes, so any later change to them would
    // make it stale.
    frame[7] = greeCheck(frame, model);
}

void greeSymbolsOf(const uint8_t* frame, char* out) {
    char* pos = out;
    *pos++ = 'H';
    *pos++ = 'h';
    for (int i = 0; i < 4; ++i) pos = putByte(pos, frame[i]);
    // The fixed symbols split the frame into halves: 2 + 32 + 4 + 32 + 1 = 71 symbols, so `out`
    // needs 72 characters with the NUL.
    for (char s : {'0', '1', '0', 'W'}) *pos++ = s;
    for (int i = 4; i < GREE_FRAME_BYTES; ++i) pos = putByte(pos, frame[i]);
    *pos++ = 'E';
    *pos = '\0';
}
