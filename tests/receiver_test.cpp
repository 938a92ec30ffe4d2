// The bridge's receiver without a device: mode2 samples into captures, the
// frames in captures as real receivers distort them, what a remote's frame
// does to the settings, the echo's window, and the message that Home
// Assistant's infrared receiver reads.
#include <gtest/gtest.h>
#include <linux/lirc.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge_state.h"
#include "capture_builder.h"
#include "echo_watch.h"
#include "frame_meaning.h"
#include "gree_protocol.h"
#include "ir_timing.h"
#include "received_capture.h"

namespace {

// Under the first rules 78 °F sends 25 °C (25.6 cut off), under the second 26 °C, so one frame can
// leave different settings under each.
constexpr BridgeRules TRUNCATING{SETPOINT_TRUNCATE, TURBO_IGNORE};
constexpr BridgeRules WITH_TURBO{SETPOINT_EXACT, TURBO_SEND};

// Every capture that the samples make.
std::vector<std::vector<int32_t>> capturesOf(const std::vector<uint32_t>& samples,
                                             uint32_t timeoutUs = 80000) {
    static CaptureBuilder builder;  // too big for the stack of a test thread
    // The builder outlives the call with whatever the last one left in it, so it has to be started
    // afresh before the first sample.
    captureStart(builder, timeoutUs);
    std::vector<std::vector<int32_t>> captures;
    // A finished capture is copied out at once, since the next samples are gathered in the same
    // builder.
    for (uint32_t s : samples)
        if (captureSample(builder, s))
            captures.emplace_back(builder.durations, builder.durations + builder.count);
    // A mark with no timeout or long space after it is still held in the builder when the samples
    // run out; ending it hands that capture out.
    if (captureEnd(builder))
        captures.emplace_back(builder.durations, builder.durations + builder.count);
    return captures;
}

// A frame's bytes with the check nibble by model 3's rule.
Frame checked(Frame frame) {
    // The check goes into the high nibble and the low one stays as given, so a frame written by
    // hand can leave byte 7 at 0.
    frame[7] = static_cast<uint8_t>((frame[7] & 0x0F) | greeCheck(frame.data(), IRBEAM_MODEL));
    return frame;
}

// Every setting 0 (°C, everything off) but those named.
UnitState stateOf(std::initializer_list<std::pair<SettingIndex, int32_t>> values) {
    // Mode and temperature start at cool and 76 °F instead, as 0 is neither a mode nor a
    // temperature in range. The named values are written last and override them.
    UnitState state{};
    state.setting[S_MODE] = 'c';
    state.setting[S_TEMPF] = 76;
    for (const auto& [index, value] : values) state.setting[index] = value;
    return state;
}

// Works on a copy, so that one base such as allFlags serves several cases unchanged.
UnitState with(UnitState state, std::initializer_list<std::pair<SettingIndex, int32_t>> values) {
    for (const auto& [index, value] : values) state.setting[index] = value;
    return state;
}

// The vector gets its full size first, because frameOfState writes through a bare pointer.
Frame frameOf(const UnitState& state, const BridgeRules& rules = TRUNCATING) {
    Frame frame(GREE_FRAME_BYTES);
    frameOfState(state, rules, frame.data());
    return frame;
}

TEST(CaptureBuilder, SamplesBecomeCapturesFromTheFirstMarkToTheLast) {
    const std::vector<uint32_t> samples = {
        LIRC_SPACE(500000), LIRC_FREQUENCY(38000), LIRC_PULSE(9000), LIRC_SPACE(4500),
        LIRC_PULSE(600), LIRC_PULSE(100), LIRC_SPACE(500), LIRC_PULSE(700), LIRC_SPACE(30000),
        LIRC_TIMEOUT(80000), LIRC_TIMEOUT(80000),
        // Then one ended by a space as long as the timeout, one by an
        // overflow, one by the receiver going quiet.
        LIRC_PULSE(800), LIRC_PULSE(0), LIRC_SPACE(90000), LIRC_PULSE(900), LIRC_SPACE(200),
        LIRC_OVERFLOW(0), LIRC_PULSE(1000)};
    // The leading space and the carrier report leave nothing. The pulses of 600 and 100 in a row
    // join to 700, and the 30000 space is dropped because no mark follows it before the timeout.
    // The second timeout in a row makes no empty capture, and the pulse of 0 adds nothing to the
    // 800.
    const std::vector<std::vector<int32_t>> expected = {
        {9000, 4500, 700, 500, 700}, {800}, {900}, {1000}};
    EXPECT_EQ(capturesOf(samples), expected);
}

TEST(CaptureBuilder, ALongBurstIsCutAndTheRestOfItDropped) {
    std::vector<uint32_t> samples;
    // Twice as many durations as a capture may hold, with no space long enough to end it.
    for (int i = 0; i < CAPTURE_MAX_DURATIONS; ++i) {
        samples.push_back(LIRC_PULSE(500));
        samples.push_back(LIRC_SPACE(500));
    }
    samples.push_back(LIRC_TIMEOUT(80000));
    // The timeout also ends the dropping, so this mark has to open a capture of its own.
    samples.push_back(LIRC_PULSE(600));
    const auto captures = capturesOf(samples);
    ASSERT_EQ(captures.size(), 2u);
    // A capture begins and ends with a mark, so its count is odd: cut at the even maximum, it
    // gives up the last space and keeps one fewer.
    EXPECT_EQ(captures[0].size(), static_cast<size_t>(CAPTURE_MAX_DURATIONS - 1));
    EXPECT_EQ(captures[1], std::vector<int32_t>{600});
}

TEST(CapturedFrame, RealReceiversDistortionsStillGiveTheFrame) {
    const Frame frame = frameOf(stateOf({{S_MODE, 'c'}, {S_TEMPF, 75}, {S_POWER, 1}, {S_FAN, 2}}));
    // In the order of the struct: extra mark length, inner gap, header mark, header space. With
    // 60, a data mark grows by 60 µs and a data space shrinks by 60, so the two together last as
    // long as before.
    const Distortion distortions[] = {
        EXACT,
        {60, 19900, 9000, 4500},
        {120, 21000, 9000, 4500},
        {90, 20400, 8900, 4600},
        {120, 19900, 9100, 4400},
    };
    for (const Distortion& d : distortions) {
        const auto captures = capturesOf(samplesOf(captureOf(frame, d)));
        // The longest gap here, 21000, is well below the default timeout of 80000, so it must not
        // split the frame.
        ASSERT_EQ(captures.size(), 1u);
        Frame got(GREE_FRAME_BYTES);
        EXPECT_EQ(
            frameInCapture(captures[0].data(), static_cast<int>(captures[0].size()), got.data()),
            CAPTURE_FRAME)
            << d.markExtraUs << " " << d.gapUs;
        EXPECT_EQ(got, frame);
    }
}

TEST(CapturedFrame, TheCheckNibbleAndTheFramesForm) {
    const Frame model3 = frameOf(stateOf({{S_MODE, 'h'}, {S_POWER, 1}}));
    Frame model1 = {0x09, 0x08, 0x50, 0x50, 0x00, 0x00, 0x00, 0x00};
    model1[7] = greeCheck(model1.data(), 1);
    // Were the two checks equal, the model1 case would pass by model 3's rule alone and show
    // nothing.
    ASSERT_NE(model1[7] & 0xF0, greeCheck(model1.data(), IRBEAM_MODEL));
    Frame wrong = model3;
    // Flips the lowest bit of the check nibble and leaves the data as it was, so only the check
    // can be what is refused.
    wrong[7] ^= 0x10;
    Frame lowNibble = model3;  // not part of the check
    lowNibble[7] |= 0x05;
    const std::pair<Frame, CaptureVerdict> cases[] = {
        {model3, CAPTURE_FRAME},
        {model1, CAPTURE_FRAME},
        {lowNibble, CAPTURE_FRAME},
        {wrong, CAPTURE_WRONG_CHECK},
    };
    for (const auto& [frame, verdict] : cases) {
        const std::vector<int32_t> d = captureOf(frame, {100, 20000, 9000, 4500});
        Frame got(GREE_FRAME_BYTES);
        EXPECT_EQ(frameInCapture(d.data(), static_cast<int>(d.size()), got.data()), verdict);
    }
}

// The 20000 gap reaches the 15000 timeout and ends the capture there. Each piece must then count
// as no frame at all, not as a frame with a wrong check.
TEST(CapturedFrame, ACaptureCutAtTheInnerGapHoldsNoFrame) {
    const Frame frame = frameOf(stateOf({{S_MODE, 'c'}, {S_POWER, 1}}));
    // A receiver whose timeout is shorter than the gap between the halves.
    const auto captures = capturesOf(samplesOf(captureOf(frame, {80, 20000, 9000, 4500})), 15000);
    // The halves, and the short mark that irbeam sends after the frame.
    ASSERT_EQ(captures.size(), 3u);
    for (const auto& c : captures) {
        Frame got(GREE_FRAME_BYTES);
        EXPECT_EQ(frameInCapture(c.data(), static_cast<int>(c.size()), got.data()),
                  CAPTURE_NO_FRAME);
    }
    // Three equal durations have no header and are far too few for a frame.
    const std::vector<int32_t> noise = {560, 560, 560};
    Frame got(GREE_FRAME_BYTES);
    EXPECT_EQ(frameInCapture(noise.data(), 3, got.data()), CAPTURE_NO_FRAME);
}

// The settings that a remote's frame leaves, from a state of its own.
struct RemoteCase {
    const char* what;
    Frame frame;
    BridgeRules rules;
    // `after` is the whole state, so a setting that the frame must leave alone is repeated there
    // with its value from `before`.
    UnitState before, after;
};

TEST(RemoteFrame, TheSettingsFollowWhatTheFrameSays) {
    // Mode, temperature and S_VDIR differ from what stateOf starts with, so a setting left alone
    // can be told from one that fell back to a default.
    const UnitState start = stateOf({{S_MODE, 'h'}, {S_TEMPF, 68}, {S_FAHR, 0}, {S_VDIR, 3}});
    // The remote in °F shows 70 as 21 °C and a half step.
    Frame heat70 = {0x0C, 0x05, 0x20, 0x5C, 0x00, 0x00, 0x00, 0x00};
    // Off, with the mode bits of cool kept, 24 °C, fan 2, swing, light.
    Frame offCool = {0x61, 0x08, 0x20, 0x50, 0x01, 0x00, 0x00, 0x00};
    // The temperature nibble counts from 16 °C, so 0x0A is 26 °C. Going up from 68 °F, the exact
    // rule first gives that at 78 °F (25.6), truncation at 79 °F (26.1), hence the two
    // temperatures expected below.
    Frame everything = {0xB9, 0x0A, 0xF0, 0x51, 0x62, 0x02, 0x00, 0x00};
    Frame autoOn = {0x18, 0x09, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00};
    // Byte 4 carries S_VDIR in its low nibble and S_HDIR in its high one. Codes 15 and 9 match no
    // value, so the 3 and the 0 from before stay.
    Frame strangeVanes = {0x09, 0x08, 0x00, 0x50, 0x9F, 0x00, 0x00, 0x00};
    // Turbo is missing here because it depends on the rules of the case whether the frame's turbo
    // counts.
    const UnitState allFlags = stateOf({{S_MODE, 'c'},
                                        {S_POWER, 1},
                                        {S_FAN, 3},
                                        {S_SLEEP, 1},
                                        {S_LIGHT, 1},
                                        {S_HEALTH, 1},
                                        {S_DRY, 1},
                                        {S_AIRCHANGE, 1},
                                        {S_VDIR, 2},
                                        {S_HDIR, 6},
                                        {S_TDISP, 2}});
    // In the case of the stored value, the frame is built from 77 °F but 78 °F stays: both
    // truncate to 25 °C, so the frame gives no reason to change it.
    const RemoteCase cases[] = {
        {"cool 24 C fan 2",
         frameOf(stateOf({{S_MODE, 'c'}, {S_TEMPF, 76}, {S_FAN, 2}, {S_POWER, 1}})), TRUNCATING,
         start, stateOf({{S_MODE, 'c'}, {S_TEMPF, 76}, {S_FAN, 2}, {S_POWER, 1}, {S_FAHR, 0}})},
        {"heat 70 F with the half step", checked(heat70), TRUNCATING, start,
         stateOf({{S_MODE, 'h'}, {S_TEMPF, 70}, {S_FAHR, 1}, {S_POWER, 1}, {S_LIGHT, 1}})},
        {"off keeps the mode bits of cool", checked(offCool), TRUNCATING, start,
         stateOf(
             {{S_MODE, 'c'}, {S_TEMPF, 76}, {S_FAHR, 0}, {S_FAN, 2}, {S_VDIR, 1}, {S_LIGHT, 1}})},
        {"irbeam's own off frame says nothing of the mode",
         frameOf(stateOf({{S_MODE, 'd'}, {S_TEMPF, 68}, {S_FAHR, 0}})), TRUNCATING, start,
         stateOf({{S_MODE, 'h'}, {S_TEMPF, 68}, {S_FAHR, 0}})},
        {"every flag, turbo kept where the rules send it", checked(everything), WITH_TURBO, start,
         with(allFlags, {{S_TEMPF, 78}, {S_TURBO, 1}})},
        {"turbo left alone where the rules ignore it", checked(everything), TRUNCATING, start,
         with(allFlags, {{S_TEMPF, 79}})},
        {"auto's fixed 25 C leaves the set point", checked(autoOn), TRUNCATING, start,
         stateOf(
             {{S_MODE, 'a'}, {S_TEMPF, 68}, {S_FAHR, 0}, {S_POWER, 1}, {S_FAN, 1}, {S_VDIR, 0}})},
        {"a stored value that gives the same frame stays",
         frameOf(stateOf({{S_MODE, 'c'}, {S_TEMPF, 77}, {S_POWER, 1}, {S_FAHR, 0}})), TRUNCATING,
         stateOf({{S_MODE, 'c'}, {S_TEMPF, 78}, {S_FAHR, 0}}),
         stateOf({{S_MODE, 'c'}, {S_TEMPF, 78}, {S_FAHR, 0}, {S_POWER, 1}})},
        {"vane codes the unit does not know are left alone", checked(strangeVanes), TRUNCATING,
         start, stateOf({{S_MODE, 'c'}, {S_TEMPF, 76}, {S_FAHR, 0}, {S_POWER, 1}, {S_VDIR, 3}})},
    };
    for (const RemoteCase& c : cases) {
        UnitState state = c.before;
        applyFrame(c.frame.data(), c.rules, state);
        // Compares all settings, not just those the frame carries, so an unwanted change fails too
        // and is named.
        for (int i = 0; i < SETTING_COUNT; ++i)
            EXPECT_EQ(state.setting[i], c.after.setting[i])
                << c.what << ": " << settingTable[i].name;
    }
}

TEST(RemoteFrame, AStoredRemoteFrameIsSentBackByteForByte) {
    // What the bridge sends after a remote's frame is that frame, for every
    // state that the settings can hold.
    for (const BridgeRules& rules : {TRUNCATING, WITH_TURBO})
        for (int32_t fahr : {0, 1})
            for (int32_t tempF = REMOTE_FAHRENHEIT_LOWEST; tempF <= REMOTE_FAHRENHEIT_HIGHEST;
                 tempF += 5)
                for (char mode : {'c', 'h', 'd', 'f'}) {
                    // Turbo is on under both rule sets, so the frame must come back both where
                    // turbo is sent and where it is ignored.
                    const UnitState remote = stateOf({{S_MODE, mode},
                                                      {S_TEMPF, tempF},
                                                      {S_FAHR, fahr},
                                                      {S_POWER, 1},
                                                      {S_FAN, 3},
                                                      {S_VDIR, 4},
                                                      {S_HDIR, 2},
                                                      {S_TURBO, 1}});
                    const Frame sent = frameOf(remote, rules);
                    // Starts switched off at cool and 76 °F, so whatever differs in the sent frame
                    // has to be learned from it.
                    UnitState bridge = stateOf({});
                    applyFrame(sent.data(), rules, bridge);
                    // Frames are compared, not states: the stored °F may differ from the remote's
                    // where two values send the same set point, as 77 and 78 do when truncated.
                    EXPECT_EQ(frameOf(bridge, rules), sent) << mode << " " << tempF << "F";
                }
}

TEST(EchoWatch, OnlyTheFrameJustSentAndWithinItsWindowIsTheEcho) {
    const Frame first = frameOf(stateOf({{S_MODE, 'c'}, {S_POWER, 1}}));
    const Frame second = frameOf(stateOf({{S_MODE, 'h'}, {S_POWER, 1}}));
    EchoWatch watch = noEcho();
    EXPECT_EQ(echoOf(watch, first.data(), 0), NOT_ECHO);
    // A due time of 0 means that no echo is awaited.
    EXPECT_EQ(echoDue(watch), 0);
    echoExpect(watch, first.data(), 1000, 140);
    // The window closes at 1000 + 140 + 200 = 1340, and that last moment still counts, as the next
    // checks show.
    EXPECT_EQ(echoDue(watch), 1340);
    EXPECT_EQ(echoOf(watch, second.data(), 1200), NOT_ECHO);
    EXPECT_EQ(echoOf(watch, first.data(), 1340), ECHO_CONFIRMS);
    EXPECT_EQ(echoOf(watch, first.data(), 1340), ECHO_AGAIN);
    // A confirmed echo is not reported as missed, however late the question comes.
    EXPECT_FALSE(echoMissed(watch, 5000));
    EXPECT_EQ(echoOf(watch, first.data(), 1341), NOT_ECHO);

    // A second send while the first's echo may still come.
    echoExpect(watch, first.data(), 2000, 140);
    // The windows now end at 2340 and 2440. The first frame at 2300 is still recognised, but it
    // does not confirm the second, which can therefore still be missed.
    echoExpect(watch, second.data(), 2100, 140);
    EXPECT_EQ(echoOf(watch, first.data(), 2300), ECHO_AGAIN);
    EXPECT_FALSE(echoMissed(watch, 2440));
    // Missed only once past 2440, and told a single time: asking clears the wait, so the due time
    // is 0 again and a late second frame is no echo.
    EXPECT_TRUE(echoMissed(watch, 2441));
    EXPECT_FALSE(echoMissed(watch, 2442));
    EXPECT_EQ(echoDue(watch), 0);
    EXPECT_EQ(echoOf(watch, second.data(), 2441), NOT_ECHO);
    echoExpect(watch, second.data(), 3000, 140);
    // Returns whether there was something to forget, so the second call gives false, and a
    // forgotten echo is not missed later.
    EXPECT_TRUE(echoForget(watch));
    EXPECT_FALSE(echoForget(watch));
    EXPECT_FALSE(echoMissed(watch, 9999));
}

TEST(ReceivedMessage, MarksPositiveSpacesNegativeAndTheCarrier) {
    const int32_t durations[] = {9000, 4500, 620, 1650, 620};
    char text[receivedJsonSize(5)];
    ASSERT_TRUE(receivedJson(durations, 5, text, sizeof text));
    EXPECT_STREQ(text, R"({"timings":[9000,-4500,620,-1650,620],"modulation":38000})");
    // 16777215 is the longest duration that the 24 value bits of a mode2 sample hold, so this is
    // the longest text that receivedJsonSize must leave room for.
    std::vector<int32_t> longest(CAPTURE_MAX_DURATIONS, 16777215);
    std::vector<char> room(receivedJsonSize(CAPTURE_MAX_DURATIONS));
    EXPECT_TRUE(receivedJson(longest.data(), CAPTURE_MAX_DURATIONS, room.data(), room.size()));
    // The text takes 57 characters and its end mark, so with 20 bytes the call must report
    // failure.
    char small[20];
    EXPECT_FALSE(receivedJson(durations, 5, small, sizeof small));
}

}  // namespace
