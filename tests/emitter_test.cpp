// The emitters' pure parts: the texts the MQTT blasters take, and the parts
// that a long signal is cut into for each kind of sender.
#include <gtest/gtest.h>
#include <resolv.h>

#include <string>
#include <vector>

#include "emitter_codes.h"
#include "pigpio_transmitter.h"
#include "transmitter.h"

namespace {

std::string raw(const std::vector<int32_t>& d, int32_t carrier = 38000) {
    char text[256];
    const size_t n =
        tasmotaRaw({carrier, 50, d.data(), static_cast<int32_t>(d.size())}, text, sizeof text);
    return std::string(text, n);
}

std::string compact(const std::vector<int32_t>& d) {
    char text[512];
    const size_t n =
        tasmotaCompact({38000, 50, d.data(), static_cast<int32_t>(d.size())}, text, sizeof text);
    return std::string(text, n);
}

// The Tuya code's bytes, before base64.
std::vector<uint8_t> tuyaBytes(const std::vector<int32_t>& d) {
    char text[4096];
    const size_t n =
        tuyaCode({38000, 50, d.data(), static_cast<int32_t>(d.size())}, text, sizeof text);
    if (n == 0) return {};
    std::vector<uint8_t> bytes(n);
    const int size = b64_pton(text, bytes.data(), bytes.size());
    bytes.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return bytes;
}

TEST(EmitterCodes, TasmotaTakesRawTimingsOrLettersForValuesSeenBefore) {
    EXPECT_EQ(raw({9000, 4500, 560}), "0,9000,4500,560");
    EXPECT_EQ(raw({9000, 4500, 560}, 36000), "36000,9000,4500,560");
    // Rounded to 5 us; a value seen before is its letter, capital for a
    // mark, small for a space, whatever it was first.
    EXPECT_EQ(compact({9000, 4500, 562, 1690, 558, 563, 560}), "0,+9000-4500+560-1690C-565C");
    EXPECT_EQ(compact({100, 200, 200, 100}), "0,+100-200Ba");
    // Only the first 26 values have letters: the 27th is written in full
    // each time.
    std::vector<int32_t> many;
    for (int i = 0; i < 27; ++i) many.push_back(1000 + 10 * i);
    many.push_back(1000);
    many.push_back(1260);
    const std::string text = compact(many);
    EXPECT_EQ(text.substr(text.size() - 11), "+1260a+1260") << text;
}

TEST(EmitterCodes, ATuyaCodeIsLiteralBlocksOfLittleEndianMicroseconds) {
    // 17 durations: one block of 32 bytes and one of 2.
    const std::vector<uint8_t> bytes = tuyaBytes(std::vector<int32_t>(17, 0x1234));
    ASSERT_EQ(bytes.size(), 1 + 32 + 1 + 2u);
    EXPECT_EQ(bytes[0], 31);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[33], 1);
    // A final space longer than 16 bits is cut to 65535; a mark or a space
    // inside cannot be.
    EXPECT_EQ(tuyaBytes({1000, 100000}), (std::vector<uint8_t>{3, 0xE8, 0x03, 0xFF, 0xFF}));
    EXPECT_TRUE(tuyaBytes({70000, 100, 100}).empty());
    EXPECT_TRUE(tuyaBytes({100, 70000, 100}).empty());
}

TEST(EmitterCodes, APublishCountsItsHeaderTopicAndPacketId) {
    EXPECT_EQ(mqttPublishSize(19, 100), 1 + 1 + 2 + 19 + 2 + 100u);
    EXPECT_EQ(mqttPublishSize(19, 200), 1 + 2 + 2 + 19 + 2 + 200u);
}

// Four bursts of 40 marks of 2 ms, 30 ms apart: more pulses than one wave
// holds, though a LIRC write would take all of it.
TEST(SignalParts, APigpioWaveIsCutOnlyBetweenBurstsAndHoldsItsPulses) {
    std::vector<int32_t> d;
    for (int burst = 0; burst < 4; ++burst) {
        if (burst > 0) d.push_back(30000);
        for (int i = 0; i < 40; ++i) {
            if (i > 0) d.push_back(500);
            d.push_back(2000);
        }
    }
    const IrSignal whole{38000, 50, d.data(), static_cast<int32_t>(d.size())};
    ASSERT_FALSE(pigpioWaveFits(whole));
    std::vector<SignalPart> parts;
    for (int32_t from = 0; from < whole.count;) {
        const SignalPart p = signalPart(whole, from, PIGPIO_TRANSMITTER.limits);
        ASSERT_GT(p.to, p.from) << "no part from " << from;
        parts.push_back(p);
        EXPECT_TRUE(pigpioWaveFits({38000, 50, d.data() + p.from, p.to - p.from}));
        if (p.to < whole.count) {
            EXPECT_EQ(d[static_cast<size_t>(p.to)], 30000) << p.to;
        }
        from = p.to + 1;
    }
    EXPECT_EQ(parts.size(), 4u);
    // A LIRC device takes all four in one write.
    EXPECT_EQ(signalPart(whole, 0, LIRC_TRANSMITTER.limits).to, whole.count);
}

}  // namespace
