// Symbol-to-timing conversion, and the transmitter through the recording GPIO.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gpio_sim_control.h"
#include "lirc_transmitter.h"
#include "pigpio_transmitter.h"
#include "raw_timing.h"

namespace {

using Durations = std::vector<int>;

// Runs one conversion from an empty list. gen_raw_timing appends to the shared rawIRsignal and
// counts in rsp, so without the reset the result would begin with durations of an earlier call.
// The string is taken by value to give the function a writable buffer.
Durations convert(std::string symbols) {
    rsp = 0;
    gen_raw_timing(symbols.data());
    return Durations(rawIRsignal, rawIRsignal + rsp);
}

const char DEFAULT_FRAME[] =
    "Hh10010010100100000000010000011010010W10000000100000000000000000000010E";

// H and h give one duration each, 0, 1 and W a mark and a space, and E two such pairs. Case
// counts, and other characters are skipped: in the second row just W and E remain, which give 2 +
// 4 durations.
TEST(RawTiming, SymbolTable) {
    const struct {
        const char* symbols;
        Durations durations;
    } cases[] = {
        {"", {}},
        {" 23abc xyz we WE", {720, 21000, 720, 42340, 720, 530}},
        {"2 a w e \t", {}},
        {"H", {9600}},
        {"h", {4700}},
        {"0", {720, 530}},
        {"1", {720, 1700}},
        {"W", {720, 21000}},
        {"E", {720, 42340, 720, 530}},
        {"01", {720, 530, 720, 1700}},
        {"0 x-1", {720, 530, 720, 1700}},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.symbols), c.durations) << c.symbols;
}

// The return value is the length of the whole list, not of the part just added, so the empty
// string in between gives 2 again.
TEST(RawTiming, CallsAppendAndReturnTheRunningTotal) {
    rsp = 0;
    char zero[] = "0", one[] = "1", empty[] = "";
    EXPECT_EQ(gen_raw_timing(zero), 2);
    EXPECT_EQ(gen_raw_timing(empty), 2);
    EXPECT_EQ(gen_raw_timing(one), 4);
    EXPECT_EQ(rsp, 4);
    EXPECT_EQ(Durations(rawIRsignal, rawIRsignal + 4), (Durations{720, 530, 720, 1700}));
}

// Hh takes 2 places, the first 32 bits 64, 010W 8, the second 32 bits 64 and E 4, together 142.
TEST(RawTiming, AFrameGives142AlternatingDurations) {
    const Durations d = convert(DEFAULT_FRAME);
    ASSERT_EQ(d.size(), 142u);
    EXPECT_EQ(d[0], 9600);
    EXPECT_EQ(d[1], 4700);
    // Hh and 32 bits fill 2 + 64 = 66 places, so 010W lies at 66 to 73.
    EXPECT_EQ(Durations(d.begin() + 66, d.begin() + 74),
              (Durations{720, 530, 720, 1700, 720, 530, 720, 21000}));
    EXPECT_EQ(Durations(d.end() - 4, d.end()), (Durations{720, 42340, 720, 530}));
    long total = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(d[i] == 9600 || d[i] == 720) << i;
        }
        total += d[i];
    }
    const int ones = 12;  // bits set in 49 09 20 58 01 01 00 40
    // A 1 lasts 1170 longer than a 0, 2420 against 1250. With all 64 data bits 0 the frame takes
    // 14300 for Hh, 80000 for the bits, 26640 for 010W and 44310 for E, together 165250; the 1
    // inside 010W is already in that sum.
    EXPECT_EQ(total, 165250 + 1170 * ones);
}

// A symbol that doesn't fit is left out whole, and the ones after it are still tried.
TEST(RawTiming, NeverWritesPastTheList) {
    rsp = 0;
    std::string many(150, '0');  // 300 durations
    EXPECT_EQ(gen_raw_timing(many.data()), RAW_CAPACITY);
    // One free place: a partly written E would leave 720 there and no room for H.
    rsp = RAW_CAPACITY - 1;
    char tail[] = "EH";  // E no longer fits, H does
    EXPECT_EQ(gen_raw_timing(tail), RAW_CAPACITY);
    EXPECT_EQ(rawIRsignal[RAW_CAPACITY - 1], 9600);
}

// --- transmitter ---------------------------------------------------------

struct Sent {
    int result;
    std::string out;
    std::vector<std::string> calls;
    std::vector<gpioPulse_t> pulses;
};

// Sends one list through the recording GPIO and collects what the sender returned, printed and
// called. simScript comes first to start a new record, which the tests of refused lists rely on
// when they expect no calls. busyPolls is how many polls report the wave as busy before it is
// done.
Sent sling(const Durations& list, unsigned gpio = 27, int frequency = 38000, double duty = 0.5,
           int busyPolls = 0) {
    simScript();
    simSetBusyPolls(busyPolls);
    testing::internal::CaptureStdout();
    Sent sent;
    sent.result = irSlingRaw(gpio, frequency, duty, list.data(), static_cast<int>(list.size()));
    sent.out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < simCallCount(); ++i) sent.calls.push_back(simCall(i));
    sent.pulses.assign(simPulses(), simPulses() + simPulseCount());
    return sent;
}

// pigpio's struct is plain C and has no comparison. This operator sits in the unnamed namespace,
// where gtest's own templates don't find it for a global type, so pulses are compared as
// EXPECT_TRUE(a == b) and not with EXPECT_EQ.
bool operator==(const gpioPulse_t& a, const gpioPulse_t& b) {
    return a.gpioOn == b.gpioOn && a.gpioOff == b.gpioOff && a.usDelay == b.usDelay;
}

// Rebuilds marks and spaces from the pulses: a mark is the time the carrier
// runs, a space the time nothing happens.
Durations playedDurations(const std::vector<gpioPulse_t>& pulses) {
    Durations played;
    bool inMark = false;
    for (const gpioPulse_t& p : pulses) {
        const bool carrier = p.gpioOn != 0 || p.gpioOff != 0;
        // A new entry starts where carrier and space change over. The test for an empty list
        // covers pulses that begin with a space, where inMark is already false.
        if (played.empty() || carrier != inMark) played.push_back(0);
        played.back() += static_cast<int>(p.usDelay);
        inMark = carrier;
    }
    return played;
}

// pigpio's pulses name pins by bit mask, so GPIO 27 is bit 27, 0x08000000.
const uint32_t PIN27 = 1u << 27;

// A mark becomes mark x frequency / 1000000 cycles, rounded, with two pulses per cycle. 720 us at
// 38000 Hz is 27.36 cycles, so 27 cycles and 54 pulses; the period of 26.32 us at duty 0.5 gives
// 13.16 us on and off, sent as 13.
TEST(Transmitter, MarksAreWholeCarrierCycles) {
    const struct {
        int mark;
        int frequency;
        double duty;
        size_t pulses;
        uint32_t onUs, offUs;
    } cases[] = {
        {720, 38000, 0.5, 54, 13, 13},    // 27.36 cycles
        {9600, 38000, 0.5, 730, 13, 13},  // 364.8 cycles
        {13, 38000, 0.5, 0, 13, 13},      // 0.49 cycles: nothing
        {14, 38000, 0.5, 2, 13, 13},      // 0.53 cycles: one
        {720, 38000, 0.25, 54, 7, 20},    // 6.58 and 19.74 rounded
        {720, 36000, 0.5, 52, 14, 14},    // 25.92 cycles of 27.78 us
        {25, 20000, 0.5, 2, 25, 25},      // exactly half a cycle rounds up
        {1000, 40000, 0.5, 80, 13, 13},   // 12.5 us halves round away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        SCOPED_TRACE(c.frequency);
        const Sent sent = sling({c.mark, 100}, 27, c.frequency, c.duty);
        // The space of 100 adds one pulse. A wrong count stops the test here, before the loop
        // could index past the end.
        ASSERT_EQ(sent.pulses.size(), c.pulses + 1);
        for (size_t j = 0; j < c.pulses; ++j) {
            const gpioPulse_t want =
                j % 2 == 0 ? gpioPulse_t{PIN27, 0, c.onUs} : gpioPulse_t{0, PIN27, c.offUs};
            ASSERT_TRUE(sent.pulses[j] == want) << j;
        }
        EXPECT_TRUE(sent.pulses.back() == (gpioPulse_t{0, 0, 100}));
    }
}

TEST(Transmitter, SpacesKeepTheirExactLength) {
    // A mark of 13 us is under half a cycle and gives no pulses, so the two spaces are all that
    // remains.
    const Sent sent = sling({13, 42340, 13, -5});
    ASSERT_EQ(sent.pulses.size(), 2u);
    EXPECT_TRUE(sent.pulses[0] == (gpioPulse_t{0, 0, 42340}));
    EXPECT_TRUE(sent.pulses[1] == (gpioPulse_t{0, 0, 0}));  // a negative space is empty
}

TEST(Transmitter, PinMaskFollowsTheGpio) {
    const Sent top = sling({14, 1}, 31);
    EXPECT_EQ(top.result, 0);
    ASSERT_EQ(top.pulses.size(), 3u);
    EXPECT_EQ(top.pulses[0].gpioOn, 0x80000000u);
    EXPECT_EQ(top.pulses[1].gpioOff, 0x80000000u);
    EXPECT_EQ(top.calls[3], "gpioSetMode(31, 1)");
    EXPECT_EQ(top.calls[4], "gpioWrite(31, 0)");

    // The mask has 32 bits, so GPIO 31 is the highest that fits; 32 is refused with status 1
    // before the first pigpio call.
    const Sent refused = sling({720, 530}, 32);
    EXPECT_EQ(refused.result, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.calls.empty());
}

// The header mark is 365 cycles or 730 pulses, the 70 other marks have 54 pulses each and the 71
// spaces one each: 730 + 3780 + 71 = 4581.
TEST(Transmitter, AFrameIs4581PulsesAndPlaysAsBuilt) {
    const Durations frame = convert(DEFAULT_FRAME);
    const Sent sent = sling(frame);
    EXPECT_EQ(sent.result, 0);
    ASSERT_EQ(sent.pulses.size(), 4581u);
    const Durations played = playedDurations(sent.pulses);
    ASSERT_EQ(played.size(), frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        // Marks are played as whole 26 us cycles, spaces exactly.
        const int expected = i % 2 ? frame[i] : (frame[i] == 9600 ? 365 * 26 : 27 * 26);
        ASSERT_EQ(played[i], expected) << i;
    }
}

// With no closing space, the off half of the last cycle is what leaves the pin low.
TEST(Transmitter, OddListEndsWithACarrierOffPulse) {
    const Sent sent = sling({720, 530, 720});
    ASSERT_EQ(sent.pulses.size(), 54u + 1 + 54);
    EXPECT_TRUE(sent.pulses.back() == (gpioPulse_t{0, PIN27, 13}));
}

std::vector<std::string> recordedCalls() {
    std::vector<std::string> calls;
    for (int i = 0; i < simCallCount(); ++i) calls.push_back(simCall(i));
    return calls;
}

// Where a call comes first and last in the record; -1 when it is not there.
int firstCall(const std::vector<std::string>& calls, const std::string& call) {
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == call) return static_cast<int>(i);
    return -1;
}

int lastCall(const std::vector<std::string>& calls, const std::string& call) {
    for (size_t i = calls.size(); i-- > 0;)
        if (calls[i] == call) return static_cast<int>(i);
    return -1;
}

// What matters of pigpio's calls, on every path: its command FIFO and
// network socket are off and it puts no handler on any signal before it
// starts; the pin is an output driven low before the wave and low again
// after it; gpioTerminate comes last.
void expectPigpioRules(const std::vector<std::string>& calls, bool waveSent) {
    const int init = firstCall(calls, "gpioInitialise()");
    ASSERT_GE(init, 0);
    // Equal first and last places mean that the call was made at most once. The later check for 0
    // or more rules out a missing call, whose -1 would otherwise pass as smaller than init.
    EXPECT_EQ(firstCall(calls, "gpioCfgInterfaces(3)"), lastCall(calls, "gpioCfgInterfaces(3)"));
    EXPECT_LT(firstCall(calls, "gpioCfgInterfaces(3)"), init);
    EXPECT_GE(firstCall(calls, "gpioCfgInterfaces(3)"), 0);
    EXPECT_LT(firstCall(calls, "gpioCfgSetInternals(1024)"), init);
    EXPECT_GE(firstCall(calls, "gpioCfgSetInternals(1024)"), 0);
    EXPECT_EQ(calls.back(), "gpioTerminate()");
    EXPECT_EQ(firstCall(calls, "gpioTerminate()"), static_cast<int>(calls.size()) - 1);
    const int send = firstCall(calls, "gpioWaveTxSend(0, 0)");
    EXPECT_EQ(send >= 0, waveSent);
    const int output = firstCall(calls, "gpioSetMode(27, 1)");
    const int low = firstCall(calls, "gpioWrite(27, 0)");
    ASSERT_GE(output, 0);
    EXPECT_LT(output, low);
    EXPECT_LT(low, firstCall(calls, "gpioWaveCreate()"));
    // Low after the last look at the wave, whether it was sent or not.
    EXPECT_GT(lastCall(calls, "gpioWrite(27, 0)"), lastCall(calls, "gpioWaveTxBusy()"));
    // send is -1 when no wave went out, so this then asks just that the pin was driven low at all.
    EXPECT_GT(lastCall(calls, "gpioWrite(27, 0)"), send);
    for (const std::string& call : calls)
        EXPECT_TRUE(call.rfind("gpioWrite(", 0) != 0 || call == "gpioWrite(27, 0)") << call;
}

TEST(Transmitter, PigpioCallSequences) {
    // The record shows arguments as numbers; these two lines tie the 3 and the 1024 in the
    // expected texts to pigpio's constants.
    EXPECT_EQ(PI_DISABLE_FIFO_IF | PI_DISABLE_SOCK_IF, 3);
    EXPECT_EQ(PI_CFG_NOSIGHANDLER, 1024);

    // Sent: the wave is waited for until pigpio says it is done, then
    // deleted before pigpio ends.
    const Sent ok = sling({720, 530}, 27, 38000, 0.5, 2);
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.out, "");
    expectPigpioRules(ok.calls, true);
    const int send = firstCall(ok.calls, "gpioWaveTxSend(0, 0)");
    EXPECT_LT(firstCall(ok.calls, "gpioWaveCreate()"), send);
    // Two polls report busy and the third reports the end.
    EXPECT_EQ(std::count(ok.calls.begin() + send, ok.calls.end(), "gpioWaveTxBusy()"), 3);
    EXPECT_LT(lastCall(ok.calls, "gpioWaveTxBusy()"), firstCall(ok.calls, "gpioWaveDelete(0)"));

    // pigpio that does not start: nothing after the attempt.
    simScript();
    simSetInitResult(-1);
    testing::internal::CaptureStdout();
    const Durations list = {720, 530};
    EXPECT_EQ(irSlingRaw(27, 38000, 0.5, list.data(), 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPIO Initialization failed\n");
    const std::vector<std::string> failedStart = recordedCalls();
    ASSERT_FALSE(failedStart.empty());
    EXPECT_EQ(failedStart.back(), "gpioInitialise()");
    EXPECT_LT(firstCall(failedStart, "gpioCfgInterfaces(3)"),
              firstCall(failedStart, "gpioInitialise()"));

    // A wave that cannot be made is never sent, and the rules still hold.
    simScript();
    simSetCreateResult(-7);
    simSetBusyPolls(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(irSlingRaw(27, 38000, 0.5, list.data(), 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wave creation failure!\n -7");
    const std::vector<std::string> failedCreate = recordedCalls();
    expectPigpioRules(failedCreate, false);
    // A failed creation leaves no wave to delete.
    EXPECT_EQ(firstCall(failedCreate, "gpioWaveDelete(0)"), -1);
}

// The last three calls are fixed in order: the pin is driven low, the wave is deleted, pigpio is
// ended. The message goes to stderr, while a failed start or a failed creation prints to stdout.
TEST(Transmitter, AFailedSendEndsWithStatus1AfterCleaningUp) {
    simScript();
    simSetSendResult(-66);
    testing::internal::CaptureStderr();
    const Durations list = {720, 530};
    EXPECT_EQ(irSlingRaw(27, 38000, 0.5, list.data(), 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wave transmission failure: -66\n");
    const std::vector<std::string> calls = recordedCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 3, calls.end()),
        (std::vector<std::string>{"gpioWrite(27, 0)", "gpioWaveDelete(0)", "gpioTerminate()"}));
}

TEST(Transmitter, AWaveThatNeverEndsIsStoppedAfterItsLengthAndASecond) {
    simScript();
    // With -1 the wave stays busy for good, so just the time limit can end the wait.
    simSetBusyPolls(-1);
    testing::internal::CaptureStderr();
    const Durations list = {720, 530};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(irSlingRaw(27, 38000, 0.5, list.data(), 2), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // 720 + 530 us make 1 whole millisecond, and the second on top gives 1001.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Wave still sending after 1001 ms: stopped.\n");
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    const std::vector<std::string> calls = recordedCalls();
    // Stopped rather than waited on: each poll sleeps at least its 0.1 s, so
    // 1001 ms leave room for at most 11 of them, however slow the machine.
    EXPECT_LE(std::count(calls.begin(), calls.end(), "time_sleep(0.1)"), 11);
    ASSERT_GE(calls.size(), 4u);
    // The stop comes before the pin is driven low, since a wave still running could raise the pin
    // again.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"gpioWaveTxStop()", "gpioWrite(27, 0)", "gpioWaveDelete(0)",
                                        "gpioTerminate()"}));
}

TEST(Transmitter, AnEmptyListStillRunsTheSequence) {
    const Sent sent = sling({});
    EXPECT_EQ(sent.calls.at(6), "gpioWaveAddGeneric(0)");
    EXPECT_EQ(sent.calls.back(), "gpioTerminate()");
    // pigpio refuses an empty wave, and nothing is sent.
    EXPECT_EQ(sent.out, "Wave creation failure!\n -69");
    EXPECT_EQ(sent.result, 1);
}

// The limit itself is allowed. 16 x 731 = 11696 pulses, and 4000 us at 38000 Hz add 152 cycles or
// 304 pulses to make 12000; 4020 us is 152.76 cycles, rounded to 153, and goes over by 2.
TEST(Transmitter, RefusesAListBeyond12000PulsesBeforeStartingPigpio) {
    Durations list;
    for (int i = 0; i < 16; ++i) list.insert(list.end(), {9600, 100});  // 16 x 731 pulses
    list.push_back(4000);                                               // 152 cycles: 12000
    EXPECT_EQ(sling(list).result, 0);
    EXPECT_EQ(simPulseCount(), 12000);

    list.back() = 4020;  // 153 cycles: 12002
    testing::internal::CaptureStderr();
    const Sent refused = sling(list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wave too long: more than 12000 pulses.\n");
    EXPECT_EQ(refused.result, 1);
    EXPECT_TRUE(refused.calls.empty());
}

// --- LIRC ------------------------------------------------------------------

TEST(LircTransmitter, TheKernelsLimitsAreCheckedBeforeTheWrite) {
    const Durations frame = convert(DEFAULT_FRAME);
    Durations atLimit(1023, 400);  // the most that can be sent: an odd count, 409.2 ms
    atLimit.push_back(100);        // and a trailing space, not sent
    // Dropping the trailing space leaves 1025. As the count sent is odd, 1023 is the largest one
    // within the limit of 1024.
    Durations tooMany(1026, 100);
    // Without the last space this is 400000 + 1000 + 99001 = 500001 us, one over the limit; the
    // next list comes to exactly 500000 and passes.
    Durations tooLong = {400000, 1000, 99001, 1000};
    Durations justLongEnough = {400000, 1000, 99000, 1000};
    const struct {
        const char* what;
        Durations durations;
        // Null when the list may be sent; EXPECT_STREQ then accepts nothing but null.
        const char* refusal;
        // Set on refusals too: an odd count stays, an even one loses its last space, and 0 becomes
        // -1.
        int sent;
    } cases[] = {
        {"a frame leaves out its trailing space", frame, nullptr, 141},
        {"a list that ends with a mark is sent whole", {720, 530, 720}, nullptr, 3},
        {"1023 durations and a space", atLimit, nullptr, 1023},
        {"1025 durations", tooMany, "more than 1024 durations", 1025},
        {"500 ms", justLongEnough, nullptr, 3},
        {"over 500 ms", tooLong, "longer than 500 ms", 3},
        {"a zero duration", {720, 0, 720, 530}, "a duration of 0 or less", 3},
        {"a negative duration", {720, 530, -5, 530}, "a duration of 0 or less", 3},
        {"nothing", {}, "no marks", -1},
        {"one mark and its space", {720, 530}, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int sendCount = 0;
        // The duty cycle is given as 50 here, where irSlingRaw takes 0.5. The signal gets a
        // pointer into the row's durations, so the row must stay alive during the call.
        const IrSignal signal = {38000, 50, c.durations.data(),
                                 static_cast<int>(c.durations.size())};
        const char* refusal = lircRefusal(signal, sendCount);
        EXPECT_STREQ(refusal, c.refusal);
        EXPECT_EQ(sendCount, c.sent);
    }
}

}  // namespace
