// The unit's power draw on a test clock: readings of the three plug shapes
// and every bad one, whether the unit runs, a frame confirmed, sent again
// or not obeyed, and a unit switched without a frame.
#include "power_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PowerReading, ThePlugsShapesAreReadAndEverythingElseIsRefused) {
    struct Case {
        const char* payload;
        const char* field;
        double watts;  // < 0: refused
    };
    const Case cases[] = {
        // zigbee2mqtt's plug, Tasmota's SENSOR message, Shelly's relay/0/power.
        {R"({"power":412.5,"voltage":231,"state":"ON"})", "power", 412.5},
        {R"({"Time":"2026-12-25T10:00:00","ENERGY":{"Total":1.2,"Power":397}})", "ENERGY.Power",
         397},
        {"12.34", "", 12.34},
        {R"("7.5")", "", 7.5},
        {R"({"power":"0"})", "power", 0},
        {" 3 \n", "", 3},
        // Bad readings.
        {R"({"voltage":231})", "power", -1},
        {R"({"ENERGY":{"Power":"high"}})", "ENERGY.Power", -1},
        {R"({"ENERGY":5})", "ENERGY.Power", -1},
        {"-3", "", -1},
        {"nan", "", -1},
        {"inf", "", -1},
        {"1e999", "", -1},
        {"0x10", "", -1},
        {R"("0x10")", "", -1},
        {R"("1e3")", "", -1},
        {"", "", -1},
        {"12 13", "", -1},
        {R"({"power":412})", "", -1},
        {"true", "", -1},
    };
    for (const Case& c : cases) {
        double watts = -1;
        char reason[POWER_REASON_SIZE] = "";
        const bool read =
            parsePowerReading(c.payload, std::strlen(c.payload), c.field, watts, reason);
        EXPECT_EQ(read, c.watts >= 0) << c.payload << ": " << reason;
        if (read) {
            EXPECT_DOUBLE_EQ(watts, c.watts) << c.payload;
        } else {
            EXPECT_NE(reason[0], '\0') << c.payload;
        }
    }
    const std::string big = "{\"power\":1," + std::string(POWER_PAYLOAD_LIMIT, ' ') + "}";
    double watts;
    char reason[POWER_REASON_SIZE];
    EXPECT_FALSE(parsePowerReading(big.data(), big.size(), "power", watts, reason));
    EXPECT_STREQ(reason, "payload over 4096 bytes");
}

struct PowerTest : ::testing::Test {
    PowerRules rules{true, 15, 5, 5000};
    PowerWatch w = powerWatchStart();
    long long now = 1000000;
    int32_t stored = 0;  // the power file

    PowerNews read(double watts) { return powerReading(w, rules, watts, stored, now); }
    void sent(int32_t power) {
        powerFrameSent(w, rules, power != stored, power, now);
        stored = power;
    }
    // The timers' answers up to `untilMs`, the clock moved to each.
    std::vector<PowerNews> wait(long long untilMs) {
        std::vector<PowerNews> news;
        for (long long due; (due = powerDue(w)) != 0 && due <= untilMs;) {
            now = due;
            const PowerNews n = powerTimers(w, rules, stored, now);
            if (n != POWER_NOTHING) news.push_back(n);
        }
        now = untilMs;
        return news;
    }
};

TEST_F(PowerTest, RunningFollowsTheThresholdsAndIsUnknownWithoutReadings) {
    EXPECT_EQ(w.running, RUNNING_UNKNOWN);
    EXPECT_EQ(read(10), POWER_NOTHING) << "between the thresholds: still unknown";
    EXPECT_EQ(read(15), POWER_SHOW);
    EXPECT_EQ(w.running, RUNNING_ON);
    EXPECT_EQ(w.driftUntil, 0) << "the first reading is no change";
    EXPECT_EQ(read(5.01), POWER_NOTHING);
    EXPECT_EQ(w.running, RUNNING_ON);
    EXPECT_EQ(read(5), POWER_SHOW);
    EXPECT_EQ(w.running, RUNNING_OFF);
    // Quiet for 15 minutes: unknown again.
    EXPECT_EQ(wait(now + POWER_STALE_MS - 1), std::vector<PowerNews>{});
    EXPECT_EQ(wait(now + 1), std::vector<PowerNews>{POWER_SHOW});
    EXPECT_EQ(w.running, RUNNING_UNKNOWN);
}

TEST_F(PowerTest, AFrameIsConfirmedAtOnceOrWithinItsWindow) {
    read(2);
    sent(1);
    EXPECT_EQ(w.confirmed, CONFIRMED_PENDING);
    now += 4000;
    EXPECT_EQ(read(400), POWER_SHOW);
    EXPECT_EQ(w.confirmed, CONFIRMED_YES);
    EXPECT_EQ(w.driftUntil, 0) << "an answer is no change without a frame";
    EXPECT_EQ(wait(now + 60000), std::vector<PowerNews>{});
    // Already running as asked: confirmed at once.
    stored = 0;
    sent(1);
    EXPECT_EQ(w.confirmed, CONFIRMED_YES);
    // A frame that switches nothing: its echo confirms it.
    powerFrameSent(w, rules, false, 1, now);
    EXPECT_EQ(w.confirmed, CONFIRMED_NA);
    // Without a sensor nothing is ever pending.
    PowerRules none;
    powerFrameSent(w, none, true, 0, now);
    EXPECT_EQ(w.confirmed, CONFIRMED_NA);
}

// An off command while the files already say off, and the plug reads
// 150 W: the unit did not follow, so the frame is checked like a change.
TEST_F(PowerTest, APowerCommandThatThePlugContradictsIsConfirmedThoughTheFilesAgreed) {
    const struct {
        double reading;  // < 0: none
        bool commandsPower, changed;
        int32_t power;
        bool toConfirm;
    } cases[] = {
        {150, true, false, 0, true},    // off, the files off, the unit running
        {2, true, false, 1, true},      // on, the files on, the unit off
        {150, true, false, 1, false},   // on, and running
        {2, true, false, 0, false},     // off, and off
        {-1, true, false, 0, false},    // no reading: nothing contradicts
        {150, false, false, 0, false},  // a fan command: its echo confirms it
        {-1, false, true, 1, true},     // a change, always
    };
    for (const auto& c : cases) {
        w = powerWatchStart();
        if (c.reading >= 0) read(c.reading);
        EXPECT_EQ(powerToConfirm(w, c.commandsPower, c.changed, c.power), c.toConfirm)
            << c.reading << " W, power " << c.power;
    }
    // Through the watch: pending, then sent once more, then a problem.
    w = powerWatchStart();
    stored = 0;
    read(150);
    powerFrameSent(w, rules, powerToConfirm(w, true, false, 0), 0, now);
    EXPECT_EQ(w.confirmed, CONFIRMED_PENDING);
    EXPECT_EQ(wait(now + rules.confirmMs), std::vector<PowerNews>{POWER_RESEND});
}

TEST_F(PowerTest, AnUnansweredFrameIsSentOnceMoreThenMarkedAndANewConfirmedOneClearsIt) {
    read(2);
    sent(1);
    EXPECT_EQ(wait(now + 5000), std::vector<PowerNews>{POWER_RESEND});
    EXPECT_EQ(w.confirmed, CONFIRMED_PENDING);
    EXPECT_EQ(wait(now + 5000), std::vector<PowerNews>{POWER_SHOW});
    EXPECT_EQ(w.confirmed, CONFIRMED_NO);
    EXPECT_TRUE(w.problem);
    EXPECT_EQ(wait(now + POWER_STALE_MS), std::vector<PowerNews>{POWER_SHOW})
        << "no third frame: only the reading gone stale";
    // The next command, answered: the problem is gone.
    read(2);
    sent(0);
    sent(1);
    read(400);
    EXPECT_EQ(w.confirmed, CONFIRMED_YES);
    EXPECT_FALSE(w.problem);
}

// What the state says once the sensor's change is stored, and at a stop.
TEST_F(PowerTest, TheConfirmationFollowsAStoredChangeAndIsNeverLeftPendingAtTheEnd) {
    // A frame the unit never obeyed: "no"; then the unit goes off by
    // itself and the files follow it: what they hold is confirmed.
    read(2);
    sent(1);
    EXPECT_EQ(wait(now + 2 * rules.confirmMs), (std::vector<PowerNews>{POWER_RESEND, POWER_SHOW}));
    EXPECT_EQ(w.confirmed, CONFIRMED_NO);
    read(400);
    read(2);
    EXPECT_EQ(wait(now + rules.confirmMs), std::vector<PowerNews>{POWER_STORE});
    EXPECT_EQ(w.confirmed, CONFIRMED_YES);
    EXPECT_FALSE(w.problem);
    // A stop while a frame waits: not known, and nothing left due.
    stored = 0;
    sent(1);
    EXPECT_EQ(w.confirmed, CONFIRMED_PENDING);
    powerForget(w);
    EXPECT_EQ(w.confirmed, CONFIRMED_NA);
    EXPECT_EQ(powerDue(w), w.readAt + POWER_STALE_MS);
    // A settled answer stays as it was.
    w.confirmed = CONFIRMED_NO;
    powerForget(w);
    EXPECT_EQ(w.confirmed, CONFIRMED_NO);
}

// The bridge's on frame waits for the plug; the remote (or a command-line
// run) switches the unit off before it answers. The plug's off then
// confirms what the files hold: no resend, no problem, in either order.
TEST_F(PowerTest, AnotherFrameWhileOneWaitsIsWhatThePlugMustShow) {
    for (const bool readingFirst : {false, true}) {
        SCOPED_TRACE(readingFirst ? "the reading first" : "the frame first");
        w = powerWatchStart();
        now += 100000;
        read(2);
        stored = 0;
        sent(1);
        ASSERT_EQ(w.confirmed, CONFIRMED_PENDING);
        now += 1000;
        read(400);  // the unit came on, as asked
        ASSERT_EQ(w.confirmed, CONFIRMED_YES);
        sent(0);  // then off, and the remote on again before the plug answers
        ASSERT_EQ(w.confirmed, CONFIRMED_PENDING);
        now += 500;
        if (readingFirst) {
            read(400);
            powerOtherFrame(w, 1);
        } else {
            powerOtherFrame(w, 1);
            read(400);
        }
        stored = 1;
        EXPECT_EQ(w.confirmed, CONFIRMED_YES);
        EXPECT_EQ(wait(now + 3 * rules.confirmMs), std::vector<PowerNews>{});
        EXPECT_FALSE(w.problem);
    }
}

TEST_F(PowerTest, AUnitSwitchedWithoutAFrameIsStoredOnceTheChangeStands) {
    stored = 1;
    read(400);
    EXPECT_EQ(read(2), POWER_SHOW);
    EXPECT_EQ(wait(now + 4999), std::vector<PowerNews>{});
    EXPECT_EQ(wait(now + 1), std::vector<PowerNews>{POWER_STORE});
    EXPECT_EQ(w.running, RUNNING_OFF);
    stored = 0;
    // Back on: stored on again.
    read(400);
    EXPECT_EQ(wait(now + 5000), std::vector<PowerNews>{POWER_STORE});
    stored = 1;
    // A change that a frame follows within the window is the frame's.
    read(2);
    now += 1000;
    powerOtherFrame(w, 0);
    EXPECT_EQ(wait(now + 10000), std::vector<PowerNews>{});
    // A change that goes back before the window ends is nothing.
    read(400);
    read(2);
    now += 1000;
    read(400);
    EXPECT_EQ(wait(now + 10000), std::vector<PowerNews>{});
    // A problem clears when the unit comes to match the files.
    w.problem = true;
    stored = 0;
    read(2);
    EXPECT_FALSE(w.problem);
}

TEST_F(PowerTest, BadReadingsAreLoggedOnceAMinute) {
    EXPECT_TRUE(powerBadToLog(w, now));
    EXPECT_FALSE(powerBadToLog(w, now + 1));
    EXPECT_FALSE(powerBadToLog(w, now + POWER_BAD_LOG_MS - 1));
    EXPECT_TRUE(powerBadToLog(w, now + POWER_BAD_LOG_MS));
}

}  // namespace
