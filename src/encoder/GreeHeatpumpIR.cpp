// Gree air-conditioner IR encoder: model table, command mapping, frame builder.
#include "GreeHeatpumpIR.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns user-level air-conditioner settings into an eight-byte Gree frame and writes that frame as
// a string of symbols. Greegenmesg maps the settings to protocol codes and hands them to
// buildGree, which lays them out for the current model, puts the check value in the last byte and
// renders the result into the caller's buffer. The model and the half-step request live in
// file-level variables without a lock, so both must be set before the frame they are meant for,
// and concurrent callers need their own locking.
const char model0[] = "gree";
const char model1[] = "greeyan";
const char model2[] = "greeyaa";
const char model3[] = "greeYAG1FBF";
const char info0[] = "{\"mdl\":\"gree\",\"dn\":\"Gree\",\"mT\":16,\"xT\":30,\"fs\":3}";
const char info1[] = "{\"mdl\":\"greeyan\",\"dn\":\"Gree YAN\",\"mT\":16,\"xT\":30,\"fs\":3}";
const char info2[] = "{\"mdl\":\"greeyaa\",\"dn\":\"Gree YAA\",\"mT\":16,\"xT\":30,\"fs\":3}";
const char info3[] = "{\"mdl\":\"greeyag\",\"dn\":\"Gree YAG1FBF\",\"mT\":16,\"xT\":30,\"fs\":3}";

struct ModelEntry {
    const char* name;
    const char* info;
};

// The row index is the model id that buildGree switches on, so the order of the rows must stay.
const ModelEntry modelTable[] = {
    {model0, info0},
    {model1, info1},
    {model2, info2},
    {model3, info3},
};
constexpr int MODEL_COUNT = sizeof modelTable / sizeof modelTable[0];

uint8_t greeModel = 0;
uint8_t requestedHalfStep = 0;  // from GreeSetHalfStep, for Greegenmesg
uint8_t frameHalfStep = 0;      // what buildGree sends: only while Greegenmesg builds
const char* _model = nullptr;
const char* _info = nullptr;

uint8_t lowNibble(uint8_t b) { return b & 0x0F; }
uint8_t highNibble(uint8_t b) { return b >> 4; }

// Model 1 keeps only bits 6 and 7 of the sum of the shifted low nibbles.
uint8_t checkModel1(const uint8_t* frame) {
    // Bytes 0x0C and 0x08 give 0xC0 + 0x80, which wraps to 0x40 in eight bits and passes the mask
    // as 0x40.
    uint8_t sum = static_cast<uint8_t>(static_cast<uint8_t>(frame[0] << 4) +
                                       static_cast<uint8_t>(frame[1] << 4));
    return sum & 0xC0;
}

// Model 3's nibble sum; also used for models 0 and 2 and unknown ids, where the
// high nibbles of bytes 4 to 6 are zero anyway.
uint8_t checkNibbleSum(const uint8_t* frame) {
    // Bytes 0x0C, 0x08, 0x00, 0x50 and then zeros give 12 + 8 + 10 = 30, whose low nibble 14
    // becomes 0xE0.
    int sum = lowNibble(frame[0]) + lowNibble(frame[1]) + lowNibble(frame[2]) +
              lowNibble(frame[3]) + highNibble(frame[4]) + highNibble(frame[5]) +
              highNibble(frame[6]) + 10;
    return static_cast<uint8_t>((sum & 0x0F) << 4);
}

// Writes one byte as eight "0"/"1" symbols, least significant bit first.
char* renderByte(char* pos, uint8_t b) {
    auto bit = [b](int n) { return (b >> n) & 1 ? '1' : '0'; };
    // Size 9 leaves room for the NUL, which the next symbol overwrites. 0x50 comes out as
    // "00001010".
    std::snprintf(pos, 9, "%c%c%c%c%c%c%c%c", bit(0), bit(1), bit(2), bit(3), bit(4), bit(5),
                  bit(6), bit(7));
    return pos + 8;
}

char* renderSymbol(char* pos, char symbol) {
    pos[0] = symbol;
    pos[1] = '\0';
    return pos + 1;
}

// The parts add up to 2 + 32 + 4 + 32 + 1 = 71 symbols. This must stay equal to GREE_SYMBOLS, by
// which callers size their buffers.
void renderFrame(const uint8_t* frame, char* out) {
    char* pos = renderSymbol(out, 'H');
    pos = renderSymbol(pos, 'h');
    for (int i = 0; i < 4; ++i) pos = renderByte(pos, frame[i]);
    pos = renderSymbol(pos, '0');
    pos = renderSymbol(pos, '1');
    pos = renderSymbol(pos, '0');
    pos = renderSymbol(pos, 'W');
    for (int i = 4; i < GREE_FRAME_BYTES; ++i) pos = renderByte(pos, frame[i]);
    renderSymbol(pos, 'E');
}

uint8_t flag(uint8_t value, uint8_t bits) { return value ? bits : 0; }

}  // namespace

void GreeSetModel(int modelId) {
    if (modelId >= 0 && modelId < MODEL_COUNT) {
        _model = modelTable[modelId].name;
        _info = modelTable[modelId].info;
    }
    // An id without a table row is stored too: 257 becomes 1 and builds model 1 frames, while the
    // texts stay those of the earlier selection.
    greeModel = static_cast<uint8_t>(modelId & 0xFF);
}

void GreeSetHalfStep(uint8_t halfStep) { requestedHalfStep = halfStep; }

const char* Greemodel() { return _model; }

uint8_t GreeCheck(const uint8_t* frame, int modelId) {
    return modelId == 1 ? checkModel1(frame) : checkNibbleSum(frame);
}

const char* Greeinfo() { return _info; }

void buildGree(uint8_t powerBits, uint8_t modeBits, uint8_t fanBits, uint8_t tempCode,
               uint8_t vdirCode, uint8_t hdirCode, uint8_t light, uint8_t fahr, uint8_t turbo,
               uint8_t dry, uint8_t health, uint8_t airchange, uint8_t tempdisplay, uint8_t sleep,
               char* out) {
    uint8_t frame[GREE_FRAME_BYTES] = {0};
    frame[3] = 0x50;
    // Greegenmesg's codes share this byte without overlap: mode in bits 0 to 2, power in bit 3,
    // fan in bits 4 and 5. Bit 6 stays free for vane code 1 below.
    frame[0] = fanBits | modeBits | powerBits | flag(sleep, 0x80);
    frame[1] = tempCode;

    switch (greeModel) {
    case 1:
        frame[2] = turbo ? 0x70 : 0x50;
        frame[4] = vdirCode;
        break;
    case 2:
        frame[2] = 0x20 | flag(turbo, 0x10);
        frame[6] = 0x20;
        if (vdirCode == 1)
            frame[0] |= 0x40;
        else if (vdirCode != 0)
            frame[5] = vdirCode;
        break;
    case 3:
        frame[2] = flag(turbo, 0x10) | flag(light, 0x20) | flag(health, 0x40) | flag(dry, 0x80);
        frame[4] = static_cast<uint8_t>((hdirCode << 4) | vdirCode);
        if (vdirCode == 1) frame[0] |= 0x40;
        // Replaces the plain 0x50 set above. These flags sit in the low nibble, so they also
        // change the check value.
        frame[3] = 0x50 | flag(fahr, 0x08) | flag(frameHalfStep, 0x04) | flag(airchange, 0x01);
        frame[5] = tempdisplay & 3;
        break;
    default: break;
    }

    // Has to follow the switch, because the check reads bytes that the cases fill.
    frame[7] = GreeCheck(frame, greeModel);
    renderFrame(frame, out);
}

void Greegenmesg(uint8_t power, uint8_t modeCode, uint8_t fan, uint8_t tempC, uint8_t vdir,
                 uint8_t hdir, uint8_t light, uint8_t fahr,
                 uint8_t /*turbo: every frame is sent with turbo off*/, uint8_t dry, uint8_t health,
                 uint8_t airchange, uint8_t tempdisplay, uint8_t sleep, char* out) {
    // These starting values also serve mode codes outside 1..5, which are therefore sent like mode
    // 2.
    uint8_t powerBits = 8;
    uint8_t modeBits = 4;
    uint8_t fanBits = 0;
    uint8_t vdirCode = 0;
    uint8_t hdirCode = 0;
    uint8_t halfStep = requestedHalfStep;

    if (power == 0) {
        powerBits = 0;
        modeBits = 0;
    } else {
        switch (modeCode) {
        case 1:
            modeBits = 0;
            tempC = 25;
            halfStep = 0;  // the requested temperature is not sent
            break;
        case 2: modeBits = 4; break;
        case 3: modeBits = 1; break;
        case 4:
            modeBits = 2;
            // Overrides the caller's fan speed, and must happen before fanBits is derived below.
            fan = 1;
            break;
        case 5: modeBits = 3; break;
        default: break;
        }
    }

    if (fan >= 1 && fan <= 3) fanBits = static_cast<uint8_t>(fan * 16);
    if ((greeModel == 1 || greeModel == 3) && vdir <= 6) vdirCode = vdir;
    if (greeModel == 3 && hdir <= 6) hdirCode = hdir;
    // Outside 16..30 the nearest end of the range, never a stray code.
    const auto tempCode = static_cast<uint8_t>(
        std::clamp(tempC, GREE_MIN_CELSIUS, GREE_MAX_CELSIUS) - GREE_MIN_CELSIUS);

    // buildGree has no half-step parameter, so the value reaches it through this variable.
    // Clearing it afterwards keeps it out of direct buildGree calls, while requestedHalfStep stays
    // set for later commands.
    frameHalfStep = halfStep;
    buildGree(powerBits, modeBits, fanBits, tempCode, vdirCode, hdirCode, light, fahr, 0, dry,
              health, airchange, tempdisplay, sleep, out);
    frameHalfStep = 0;
}
