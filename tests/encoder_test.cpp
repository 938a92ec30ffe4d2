// Frames of the Gree encoder, decoded back to bytes and compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame_decode.h"
#include "gree_encoder.h"

namespace {

using Inputs = std::array<uint8_t, 14>;

// Spreads the array over buildGree's fourteen inputs in order. The frame also depends on the model
// last given to GreeSetModel, so select one before calling. The signature matches callGreegenmesg,
// which lets expectFrames take either by pointer.
std::string callBuildGree(const Inputs& in) {
    char out[100];
    // The fill holds no zero byte, so the end of the returned string comes from the terminator
    // that buildGree writes, not from a zero that happened to lie on the stack.
    std::memset(out, 'X', sizeof out);
    buildGree(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10], in[11],
              in[12], in[13], out);
    return out;
}

// The same wrapper for settings instead of frame codes. On model 3 with the default flags, mode 3
// at 25 degrees gives the frame that modeBits 1 and tempCode 9 give through callBuildGree.
std::string callGreegenmesg(const Inputs& in) {
    char out[100];
    std::memset(out, 'X', sizeof out);
    Greegenmesg(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10],
                in[11], in[12], in[13], out);
    return out;
}

// Records a malformed string as a failure and still returns a frame, so the remaining rows of a
// table run. It can't end the test itself: gtest's ASSERT macros need a function that returns
// void.
Frame decoded(const std::string& symbols) {
    Frame frame{};
    std::string fault = decodeSymbols(symbols, frame);
    EXPECT_EQ(fault, "") << symbols;
    return frame;
}

// One row of a table, with the check in the last of the expected bytes. For the model 3 defaults
// the low nibbles of bytes 0 to 3 are 9, 9, 0 and 8 and the high nibbles of bytes 4 to 6 are 0;
// with 10 added the sum is 36, or 0x24, and its low nibble is the 4 of 0x40.
struct FrameCase {
    const char* what;
    int model;
    // Read by position; the order and the units are those listed above the table that the row
    // belongs to.
    Inputs in;
    Frame bytes;
};

// buildGree inputs: powerBits, modeBits, fanBits, tempCode, vdirCode, hdirCode,
// light, fahr, turbo, dry, health, airchange, tempdisplay, sleep.
// clang-format off
const FrameCase builderCases[] = {
    {"defaults", 3, {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"power off", 3, {0, 0, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x40, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"dry, fan 1, vanes 2 and 6, all flags", 3, {8, 2, 16, 9, 2, 6, 0, 0, 0, 1, 1, 1, 3, 1},
     {0x9A, 0x09, 0xC0, 0x51, 0x62, 0x03, 0x00, 0x40}},
    {"model 1 heat", 1, {8, 4, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x0C, 0x09, 0x50, 0x50, 0x01, 0x00, 0x00, 0x40}},
    {"tempCode 21: bit 4 outside the check", 3, {8, 1, 0, 21, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x15, 0x20, 0x58, 0x01, 0x01, 0x00, 0x00}},
    {"vane codes overlap in byte 4", 3, {8, 1, 0, 9, 0x1F, 0x0F, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x58, 0xFF, 0x01, 0x00, 0x30}},
    {"vdirCode 2 sets no swing flag", 3, {8, 1, 0, 9, 2, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x58, 0x02, 0x01, 0x00, 0x40}},
    {"tempdisplay masked to 2 bits", 3, {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 7, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x03, 0x00, 0x40}},
    {"turbo honoured by the builder", 3, {8, 1, 0, 9, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x30, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"modeBits 9 spills into the power bit", 3, {0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x09, 0x09, 0x00, 0x50, 0x00, 0x00, 0x00, 0xC0}},
    {"model 1 turbo, no swing flag", 1, {8, 1, 0, 9, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x70, 0x50, 0x01, 0x00, 0x00, 0x00}},
    {"model 1 check keeps bits 6 and 7 only", 1, {0xFF, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0xFF, 0xFF, 0x50, 0x50, 0x01, 0x00, 0x00, 0xC0}},
    {"model 2 vdirCode 1: swing flag, byte 5 clear", 2, {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x50, 0x00, 0x00, 0x20, 0xE0}},
    {"model 2 vdirCode 5 in byte 5", 2, {8, 1, 0, 9, 5, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x50, 0x00, 0x05, 0x20, 0xE0}},
    {"model 2 turbo", 2, {8, 1, 0, 9, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x30, 0x50, 0x00, 0x00, 0x20, 0xE0}},
    {"model 0 ignores vanes and features but sleep", 0, {8, 1, 0, 9, 5, 5, 1, 1, 1, 1, 1, 1, 3, 1},
     {0x89, 0x09, 0x00, 0x50, 0x00, 0x00, 0x00, 0xC0}},
    {"unknown id 7 builds like model 0", 7, {8, 1, 0, 9, 1, 2, 1, 1, 1, 1, 1, 1, 3, 0},
     {0x09, 0x09, 0x00, 0x50, 0x00, 0x00, 0x00, 0xC0}},
};
// clang-format on

template <size_t N>
void expectFrames(const FrameCase (&cases)[N], std::string (*encode)(const Inputs&)) {
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection outlives a call, so it is made again for each row; otherwise a row would
        // be built in the layout of the row before it.
        GreeSetModel(c.model);
        EXPECT_EQ(hexFrame(decoded(encode(c.in))), hexFrame(c.bytes));
    }
}

// Some rows pin down codes wider than their field. vdirCode 0x1F and hdirCode 0x0F meet in byte 4
// as 0x1F | 0xF0 = 0xFF, and modeBits 9 sets bit 3, the bit that powerBits 8 sets, so byte 0 is
// 0x09 although powerBits is 0.
TEST(BuildGree, FramesComeOutByteForByte) { expectFrames(builderCases, callBuildGree); }

// Compares the symbols themselves, so the bit order and the fixed parts are checked without the
// decoder. A byte goes out lowest bit first: 0x49 is 01001001 in binary and appears as 10010010
// right after Hh. The inputs are those of the first four rows of builderCases.
TEST(BuildGree, WorkedExamplesSymbolForSymbol) {
    const struct {
        int model;
        Inputs in;
        const char* symbols;
    } cases[] = {
        {3,
         {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
         "Hh10010010100100000000010000011010010W10000000100000000000000000000010E"},
        {3,
         {0, 0, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
         "Hh00000010100100000000010000011010010W10000000100000000000000000001101E"},
        {3,
         {8, 2, 16, 9, 2, 6, 0, 0, 0, 1, 1, 1, 3, 1},
         "Hh01011001100100000000001110001010010W01000110110000000000000000000010E"},
        {1,
         {8, 4, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
         "Hh00110000100100000000101000001010010W10000000000000000000000000000010E"},
    };
    for (const auto& c : cases) {
        GreeSetModel(c.model);
        EXPECT_EQ(callBuildGree(c.in), c.symbols);
    }
}

// The caller's buffer must hold 71 symbols (2 for Hh, 32 bits, 4 for 010W, 32 bits, 1 for E) and
// the terminator. The 28 bytes behind them keep their fill unless the encoder writes too far.
TEST(BuildGree, WritesExactly72BytesAndNothingBeyond) {
    GreeSetModel(3);
    char out[100];
    std::memset(out, 'X', sizeof out);
    buildGree(8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, out);
    EXPECT_EQ(std::strlen(out), 71u);
    for (size_t i = 72; i < sizeof out; ++i) EXPECT_EQ(out[i], 'X') << i;
}

// Changes one input at a time and watches byte 7. vdirCode 2 alters the low nibble of byte 4 and
// clears bit 6 of byte 0, neither of which is summed, so the check stays 0x40; hdirCode 3 puts 3
// into the high nibble of byte 4 and moves the check to 0x70.
TEST(BuildGree, Model3CheckNibbleCoversOnlyItsNibbles) {
    const Inputs base = {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0};
    const struct {
        const char* what;
        // Position in Inputs, from 0 for powerBits to 13 for sleep.
        size_t index;
        uint8_t value;
        bool moves;
    } cases[] = {
        {"fanBits", 2, 48, false},  {"vdirCode 2 (swing flag off)", 4, 2, false},
        {"sleep", 13, 1, false},    {"turbo", 8, 1, false},
        {"light", 6, 0, false},     {"health", 10, 1, false},
        {"dry", 9, 1, false},       {"tempdisplay", 12, 2, false},
        {"powerBits", 0, 0, true},  {"modeBits", 1, 3, true},
        {"tempCode", 3, 10, true},  {"fahr", 7, 0, true},
        {"airchange", 11, 1, true}, {"hdirCode", 5, 3, true},
    };
    GreeSetModel(3);
    const uint8_t baseCheck = decoded(callBuildGree(base))[7];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy, so that the change of one row doesn't carry over into the next.
        Inputs in = base;
        in[c.index] = c.value;
        Frame frame = decoded(callBuildGree(in));
        // The check fills the high nibble; the low one must stay clear whichever input changes.
        EXPECT_EQ(frame[7] & 0x0F, 0);
        EXPECT_EQ(frame[7] != baseCheck, c.moves) << hexFrame(frame);
    }
}

// Greegenmesg inputs: power, modeCode, fan, tempC, vdir, hdir, light, fahr,
// turbo, dry, health, airchange, tempdisplay, sleep.
// clang-format off
const FrameCase mappingCases[] = {
    {"defaults", 3, {1, 3, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"power 2 is on", 3, {2, 3, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"power 255 is on", 3, {255, 3, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"power off", 3, {0, 3, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x40, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"off auto keeps 15 degrees, sent as 16", 3, {0, 1, 0, 15, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x40, 0x00, 0x20, 0x58, 0x01, 0x01, 0x00, 0x20}},
    {"auto replaces 15 by 25", 3, {1, 1, 0, 15, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x48, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x30}},
    {"dry forces fan 1", 3, {1, 4, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x5A, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x50}},
    {"off dry forces nothing", 3, {0, 4, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x40, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"off still maps the fan", 3, {0, 3, 2, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x60, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"mode 0 falls to heat", 3, {1, 0, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x4C, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x70}},
    {"mode 2 heat", 3, {1, 2, 0, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x4C, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x70}},
    {"fan mode, fan 3", 3, {1, 5, 3, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x7B, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x60}},
    {"fan 4 gives no fan bits", 3, {1, 5, 4, 25, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x4B, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x60}},
    {"16 degrees", 3, {1, 3, 0, 16, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x00, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"30 degrees", 3, {1, 3, 0, 30, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x0E, 0x20, 0x58, 0x01, 0x01, 0x00, 0x90}},
    {"31 degrees is sent as 30", 3, {1, 3, 0, 31, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x0E, 0x20, 0x58, 0x01, 0x01, 0x00, 0x90}},
    {"0 degrees is sent as 16", 3, {1, 3, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x49, 0x00, 0x20, 0x58, 0x01, 0x01, 0x00, 0xB0}},
    {"vanes above 6 give code 0", 3, {1, 3, 0, 25, 7, 9, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x58, 0x00, 0x01, 0x00, 0x40}},
    {"vanes 6 and 6", 3, {1, 3, 0, 25, 6, 6, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x58, 0x66, 0x01, 0x00, 0xA0}},
    {"turbo never reaches the frame", 3, {1, 3, 0, 25, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0},
     {0x49, 0x09, 0x20, 0x58, 0x01, 0x01, 0x00, 0x40}},
    {"model 1 has no horizontal vane", 1, {1, 3, 0, 25, 4, 4, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x50, 0x50, 0x04, 0x00, 0x00, 0x00}},
    {"model 2 gets no vane codes", 2, {1, 3, 0, 25, 1, 4, 1, 1, 0, 0, 0, 0, 1, 0},
     {0x09, 0x09, 0x20, 0x50, 0x00, 0x00, 0x20, 0xE0}},
};
// clang-format on

TEST(Greegenmesg, MapsSettingsToFrames) { expectFrames(mappingCases, callGreegenmesg); }

// Every model's name, text and frame layout, selected in turn; an id
// outside the table keeps the last valid one.
TEST(ModelTable, SelectionKeepsTheLastValidEntry) {
    // The texts are compared character for character, so key order and spacing count. The name and
    // the mdl value are separate: model 3 is named greeYAG1FBF, while its text says greeyag.
    const char* info0 = "{\"mdl\":\"gree\",\"dn\":\"Gree\",\"mT\":16,\"xT\":30,\"fs\":3}";
    const char* info1 = "{\"mdl\":\"greeyan\",\"dn\":\"Gree YAN\",\"mT\":16,\"xT\":30,\"fs\":3}";
    const char* info2 = "{\"mdl\":\"greeyaa\",\"dn\":\"Gree YAA\",\"mT\":16,\"xT\":30,\"fs\":3}";
    const char* info3 =
        "{\"mdl\":\"greeyag\",\"dn\":\"Gree YAG1FBF\",\"mT\":16,\"xT\":30,\"fs\":3}";
    // One set of inputs for all steps, so a different frame can come only from the selection.
    const Inputs defaults = {8, 1, 0, 9, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0};
    const struct {
        int id;
        const char* name;
        const char* info;
        const char* frame;  // the defaults in the layout that the id selects
    } steps[] = {
        {3, "greeYAG1FBF", info3, "49 09 20 58 01 01 00 40"},
        {1, "greeyan", info1, "09 09 50 50 01 00 00 00"},
        {3, "greeYAG1FBF", info3, "49 09 20 58 01 01 00 40"},
        {5, "greeYAG1FBF", info3, "09 09 00 50 00 00 00 C0"},
        {-1, "greeYAG1FBF", info3, "09 09 00 50 00 00 00 C0"},
        {1, "greeyan", info1, "09 09 50 50 01 00 00 00"},
        {259, "greeyan", info1, "49 09 20 58 01 01 00 40"},
        {0, "gree", info0, "09 09 00 50 00 00 00 C0"},
        {4, "gree", info0, "09 09 00 50 00 00 00 C0"},
        {2, "greeyaa", info2, "49 09 20 50 00 00 20 E0"},
    };
    // The order of the steps matters, as each one starts from the selection before it. Id 5 after
    // model 3 keeps that model's name and text but builds the frame of model 0. Id 259, which is
    // 256 + 3, keeps the name of model 1 and builds the frame of model 3.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.id);
        GreeSetModel(s.id);
        EXPECT_STREQ(Greemodel(), s.name);
        EXPECT_STREQ(Greeinfo(), s.info);
        EXPECT_EQ(hexFrame(decoded(callBuildGree(defaults))), s.frame);
    }
}

}  // namespace
