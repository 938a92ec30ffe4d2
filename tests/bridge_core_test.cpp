// The bridge's decisions on a test clock: the back-off between connections,
// how an infrared signal is cut into parts, the queue's bound, the order in
// which commands, signals and echoes are served, and the order of the end.
#include "bridge_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backoff.h"
#include "ir_queue.h"

namespace {

const char* const ACTION_NAMES[] = {
    "none",          "send frame",      "send part", "echo missed",   "show state", "publish all",
    "read settings", "retry directory", "power",     "final publish", "disconnect"};

}  // namespace

// Actions by name in a failure's message.
void PrintTo(CoreAction action, std::ostream* out) { *out << ACTION_NAMES[action]; }

namespace {

TEST(Backoff, EachWaitLiesBetweenHalfAndAllOfItsNominalLengthWhichDoublesToThirtySeconds) {
    const long long nominal[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (const uint32_t random : {0u, 1u, 0xFFFFFFFFu, 12345u}) {
        Backoff b = firstBackoff();
        for (const long long n : nominal) {
            const long long wait = backoffWait(b, random);
            EXPECT_GE(wait, n / 2) << n;
            EXPECT_LE(wait, n) << n;
        }
    }
    // The draws spread: many bridges do not all pick the same moment.
    uint32_t state = 7;
    std::vector<long long> waits;
    for (int i = 0; i < 50; ++i) {
        Backoff b{LONGEST_BACKOFF_MS, 0};
        waits.push_back(backoffWait(b, nextRandom(state)));
    }
    long long lowest = waits[0], highest = waits[0];
    for (const long long w : waits) {
        lowest = std::min(lowest, w);
        highest = std::max(highest, w);
    }
    EXPECT_GT(highest - lowest, LONGEST_BACKOFF_MS / 4);
}

TEST(Backoff, StartsAgainOnlyAfterASteadyConnection) {
    Backoff b = firstBackoff();
    long long now = 100000;
    // Connections that the broker ends at once: the back-off keeps growing.
    for (int i = 0; i < 5; ++i) {
        now += backoffWait(b, 0);
        backoffConnected(b, now);
        now += 500;
        backoffLost(b, now);
    }
    EXPECT_EQ(b.nominalMs, LONGEST_BACKOFF_MS);
    // A connection of 30 s is not steady: no reset.
    backoffConnected(b, now);
    backoffLost(b, now + 30000);
    EXPECT_EQ(b.nominalMs, LONGEST_BACKOFF_MS);
    // A minute: the first wait is short again.
    now += 30000;
    backoffConnected(b, now);
    backoffLost(b, now + STEADY_CONNECTION_MS);
    EXPECT_EQ(b.nominalMs, FIRST_BACKOFF_MS);
    // Losing a connection that never was made changes nothing.
    Backoff fresh = firstBackoff();
    backoffWait(fresh, 0);
    backoffLost(fresh, now);
    EXPECT_EQ(fresh.nominalMs, 2 * FIRST_BACKOFF_MS);
}

// What a LIRC device takes at once: the limits these tests send under.
const SignalLimits LIRC_LIKE = {500000, 1024, 500000, nullptr, nullptr};

TEST(SignalParts, APartEndsAtAMarkBeforeALongSpaceAndStaysWithinTheLimits) {
    struct Case {
        std::vector<int32_t> durations;
        int32_t from;
        SignalLimits limits;
        SignalPart expected;
    };
    const auto limits = [](long long us, int32_t most, int32_t longest = 500000) {
        return SignalLimits{us, most, longest, nullptr, nullptr};
    };
    const auto atMostThree = [](const void*, const IrSignal& part) { return part.count <= 3; };
    const Case cases[] = {
        // The whole signal fits; a trailing space is never sent.
        {{9000, 4500, 560, 560, 560}, 0, LIRC_LIKE, {0, 5}},
        {{9000, 4500, 560, 560}, 0, LIRC_LIKE, {0, 3}},
        // Cut only at a space of 20 ms or more, at the last one that keeps
        // the part within its time: 100 + 25000 + 100 + 560 + 100 <= 26000.
        {{100, 25000, 100, 560, 100, 25000, 100}, 0, limits(26000, 1024), {0, 5}},
        {{300, 30000, 300, 100, 300}, 0, limits(600, 1024), {0, 1}},
        // Over the time limit with no long space to cut at: no part, rather
        // than a part cut in the middle of a frame.
        {{300000, 560, 300000}, 0, LIRC_LIKE, {0, 0}},
        // From the mark after the space that ended the part before.
        {{100, 25000, 100}, 2, LIRC_LIKE, {2, 3}},
        // Cut by the count of durations, or by the sender's own check.
        {{1, 25000, 1, 25000, 1}, 0, limits(500000, 3), {0, 3}},
        {{1, 25000, 1, 25000, 1}, 0, limits(500000, 2), {0, 1}},
        {{1, 25000, 1, 25000, 1, 25000, 1},
         0,
         {500000, 1024, 500000, atMostThree, nullptr},
         {0, 3}},
        // A space longer than the sender holds is a cut however the part
        // stands; a mark that long can go nowhere.
        {{100, 70000, 100}, 0, limits(500000, 1024, 65535), {0, 1}},
        {{70000, 100, 100}, 0, limits(500000, 1024, 65535), {0, 0}},
        // A single mark as long as a part may be.
        {{500000, 30000, 1}, 0, LIRC_LIKE, {0, 1}},
    };
    for (const Case& c : cases) {
        const IrSignal signal{38000, 50, c.durations.data(),
                              static_cast<int32_t>(c.durations.size())};
        const SignalPart p = signalPart(signal, c.from, c.limits);
        EXPECT_EQ(p.from, c.expected.from);
        EXPECT_EQ(p.to, c.expected.to) << c.durations.size() << " from " << c.from;
    }
}

// The front signal's next part, sent at `now`.
bool partSent(IrQueue& queue, long long now) {
    return irQueuePartSent(queue, irQueuePart(queue, LIRC_LIKE), now);
}

struct CoreTest : ::testing::Test {
    std::unique_ptr<BridgeCore> owned = std::make_unique<BridgeCore>();
    BridgeCore& core = *owned;
    long long now = 1000000;
    void SetUp() override { coreStart(core, true); }

    // A signal of `marks` marks of `us` each, spaces of `us` between.
    bool queue(int marks, int32_t us) {
        QueuedSignal* slot = irQueueSlot(core.queue);
        if (slot == nullptr) return false;
        slot->command = {38000, 0, 2 * marks - 1};
        for (int i = 0; i < 2 * marks - 1; ++i) slot->durations[i] = us;
        irQueuePush(core.queue);
        return true;
    }
    Change command() {
        Change c = noChange();
        c.set[F_POWER] = true;
        c.value[F_POWER] = 1;
        return c;
    }
    // What the loop does, pass by pass, up to `untilMs`: each action as the
    // loop performs it (the sends take `sendMs` of the clock), one send per
    // pass, the clock moved to the next due time when nothing is due.
    std::vector<CoreAction> run(long long untilMs, long long sendMs = 0) {
        std::vector<CoreAction> done;
        while (now <= untilMs && !coreStopped(core)) {
            const CoreAction a = coreNext(core, now);
            if (a == ACT_NONE) {
                const long long due = coreDue(core);
                if (due == 0 || due > untilMs) break;
                now = due;
                continue;
            }
            done.push_back(a);
            if (a == ACT_SEND_FRAME) {
                coreTakePending(core);
                now += sendMs;
                uint8_t frame[GREE_FRAME_BYTES] = {};
                coreFrameSent(core, frame, now, sendMs);
            } else if (a == ACT_SEND_IR_PART) {
                now += sendMs;
                partSent(core.queue, now);
            } else if (a == ACT_POWER) {
                powerTimers(core.power, core.powerRules, 1, now);
            } else {
                coreDone(core, a, now);
            }
        }
        return done;
    }
};

TEST_F(CoreTest, TheQueueHoldsEightSignalsAndRefusesTheNinth) {
    for (int i = 0; i < IR_QUEUE_LENGTH; ++i) EXPECT_TRUE(queue(1, 500)) << i;
    EXPECT_FALSE(queue(1, 500));
    EXPECT_EQ(run(now + 10000), std::vector<CoreAction>(IR_QUEUE_LENGTH, ACT_SEND_IR_PART));
    EXPECT_TRUE(queue(1, 500)) << "room again once sent";
}

TEST_F(CoreTest, ALongSignalGoesInPartsWithItsSpacesWaitedOut) {
    // Five marks and four spaces of 300 ms: parts of one mark each (300 +
    // 300 + 300 > 500), each after the 300 ms space before it.
    ASSERT_TRUE(queue(5, 300000));
    std::vector<long long> at;
    while (coreNext(core, now) != ACT_NONE || coreDue(core) != 0) {
        if (coreNext(core, now) == ACT_NONE) {
            now = coreDue(core);
            continue;
        }
        at.push_back(now);
        now += 300;  // the part's own air time
        partSent(core.queue, now);
    }
    const long long first = at.front();
    std::vector<long long> offsets;
    for (const long long t : at) offsets.push_back(t - first);
    EXPECT_EQ(offsets, (std::vector<long long>{0, 600, 1200, 1800, 2400}));
}

TEST_F(CoreTest, AWaitingCommandGoesBeforeTheNextSignalAndWaitsOnlyForTheOneOnTheAir) {
    // A signal of three parts, then three of one part each.
    ASSERT_TRUE(queue(3, 300000));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue(1, 500));
    // The first part goes at once; the command comes while it is on the air.
    EXPECT_EQ(coreNext(core, now), ACT_SEND_IR_PART);
    now += 300;
    partSent(core.queue, now);
    coreCommand(core, command(), now);
    const long long commandAt = now;
    // The signal's two other parts, then the frame, then the other signals.
    const std::vector<CoreAction> order = run(now + 10000, 100);
    EXPECT_EQ(order, (std::vector<CoreAction>{ACT_SEND_IR_PART, ACT_SEND_IR_PART, ACT_SEND_FRAME,
                                              ACT_SEND_IR_PART, ACT_SEND_IR_PART, ACT_SEND_IR_PART,
                                              ACT_ECHO_MISSED}));
    // Nothing but the rest of the signal on the air came before the frame:
    // two spaces of 300 ms and two parts of 100 ms on this clock, then the
    // frame's own 100 ms.
    EXPECT_EQ(core.echo.latest.until - ECHO_MARGIN_MS, commandAt + 2 * (300 + 100) + 100);
}

TEST_F(CoreTest, APowerResendWaitsForTheLastPartOfASignalOnTheAir) {
    const PowerRules rules = {true, 15, 5, 1000};
    coreStart(core, true, rules);
    // An on frame whose confirmation falls due in the middle of a signal of
    // three parts with 300 ms spaces.
    powerFrameSent(core.power, rules, true, 1, now);
    ASSERT_TRUE(queue(3, 300000));
    now += 400;
    EXPECT_EQ(coreNext(core, now), ACT_SEND_IR_PART);
    now += 300;
    partSent(core.queue, now);
    const std::vector<CoreAction> order = run(now + 5000, 300);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<CoreAction>(order.begin(), order.begin() + 3),
              (std::vector<CoreAction>{ACT_SEND_IR_PART, ACT_SEND_IR_PART, ACT_POWER}));
}

// A flood of readings that each change the state, and a plug that flaps
// every 150 ms: at most one show per gap, the last one after the flood.
TEST_F(CoreTest, ReadingsShowTheStateAtMostOncePerGapAndAlwaysTheLast) {
    const long long start = now;
    std::vector<long long> shows;
    for (int i = 0; i < 10000; ++i) {
        coreReadingChanged(core, now);
        for (CoreAction a; (a = coreNext(core, now)) != ACT_NONE;) {
            EXPECT_EQ(a, ACT_SHOW_READING);
            shows.push_back(now);
            coreDone(core, a, now);
        }
        now += i < 5000 ? 1 : 150;  // 5 s of a reading a millisecond, then 150 ms apart
    }
    for (size_t i = 1; i < shows.size(); ++i)
        EXPECT_GE(shows[i] - shows[i - 1], READING_SHOW_GAP_MS) << i;
    EXPECT_EQ(shows.front(), start) << "the first at once";
    // The last reading: shown at once or at its gap's end.
    const long long last = now - 150;
    if (coreDue(core) != 0) {
        now = coreDue(core);
        EXPECT_LE(now, last + READING_SHOW_GAP_MS);
        EXPECT_EQ(coreNext(core, now), ACT_SHOW_READING);
    } else {
        EXPECT_GE(shows.back(), last);
    }
    EXPECT_LE(shows.size(), static_cast<size_t>((now - start) / READING_SHOW_GAP_MS + 1));
}

// A receiver that fails claims nothing: the send waiting for its echo is
// let go, and later sends wait for none until the receiver is back.
TEST_F(CoreTest, SendsWaitForAnEchoOnlyWhileTheReceiverIsThere) {
    uint8_t frame[GREE_FRAME_BYTES] = {0x49};
    EXPECT_TRUE(coreFrameSent(core, frame, now, 130));
    EXPECT_TRUE(coreReceiverLost(core)) << "a send was waiting";
    EXPECT_EQ(run(now + 10000), std::vector<CoreAction>{}) << "no echo missed without a receiver";
    EXPECT_FALSE(coreFrameSent(core, frame, now, 130));
    EXPECT_FALSE(coreReceiverLost(core));
    coreReceiverBack(core);
    EXPECT_TRUE(coreFrameSent(core, frame, now, 130));
    EXPECT_EQ(run(now + 10000), std::vector<CoreAction>{ACT_ECHO_MISSED});
}

TEST_F(CoreTest, CommandsCloseTogetherBecomeOneFrame) {
    coreCommand(core, command(), now);
    now += 50;
    coreCommand(core, command(), now);
    EXPECT_EQ(coreDue(core), now + COMMAND_QUIET_MS);
    EXPECT_EQ(run(now + COMMAND_QUIET_MS - 1), std::vector<CoreAction>{});
    EXPECT_EQ(run(now + COMMAND_QUIET_MS), std::vector<CoreAction>{ACT_SEND_FRAME});
}

TEST_F(CoreTest, TheEchoWindowCountsFromTheEndOfTheSend) {
    uint8_t frame[GREE_FRAME_BYTES] = {1, 2, 3};
    // A transmitter that took 300 ms to start: a send of 450 ms for a frame
    // of 150 ms on the air.
    const long long end = now + 450;
    ASSERT_TRUE(coreFrameSent(core, frame, end, 150));
    EXPECT_EQ(coreNext(core, end + ECHO_MARGIN_MS), ACT_NONE);
    EXPECT_EQ(coreFrameSeen(core, frame, end + ECHO_MARGIN_MS), ECHO_CONFIRMS);
    EXPECT_EQ(coreFrameSeen(core, frame, end + ECHO_MARGIN_MS), ECHO_AGAIN);
    // Unseen: missed just after the window.
    ASSERT_TRUE(coreFrameSent(core, frame, end, 150));
    EXPECT_EQ(coreNext(core, end + ECHO_MARGIN_MS), ACT_NONE);
    EXPECT_EQ(coreNext(core, end + ECHO_MARGIN_MS + 1), ACT_ECHO_MISSED);
    // Without a receiver nothing waits.
    coreStart(core, false);
    EXPECT_FALSE(coreFrameSent(core, frame, end, 150));
    EXPECT_EQ(coreDue(core), 0);
}

TEST_F(CoreTest, TheEndSendsTheWaitingFrameFinishesTheSignalOnTheAirThenPublishesAndLeaves) {
    // A two-part signal under way, three more queued, a command waiting.
    ASSERT_TRUE(queue(3, 300000));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue(1, 500));
    ASSERT_EQ(coreNext(core, now), ACT_SEND_IR_PART);
    now += 300;
    partSent(core.queue, now);
    coreCommand(core, command(), now);
    EXPECT_EQ(coreStop(core, now), 3) << "the signals not begun are dropped";
    std::vector<CoreAction> order = run(now + STOP_ACK_WAIT_MS / 2);
    EXPECT_EQ(order, (std::vector<CoreAction>{ACT_SEND_IR_PART, ACT_SEND_IR_PART, ACT_SEND_FRAME,
                                              ACT_FINAL_PUBLISH}));
    EXPECT_EQ(core.stage, STOP_ACKS);
    // The acknowledgements come: then the DISCONNECT.
    EXPECT_EQ(coreNext(core, now), ACT_NONE);
    coreAcknowledged(core);
    EXPECT_EQ(run(now), std::vector<CoreAction>{ACT_DISCONNECT});
    EXPECT_TRUE(coreStopped(core));
}

// A signal whose first part is out at a blaster has begun: the stop keeps it
// at the front for its answer, and drops only those behind it.
TEST_F(CoreTest, TheEndKeepsASignalWhosePartIsOutAtABlaster) {
    ASSERT_TRUE(queue(3, 300000));
    ASSERT_TRUE(queue(1, 500));
    ASSERT_EQ(coreNext(core, now), ACT_SEND_IR_PART);
    coreSending(core, SENDING_PART);
    EXPECT_EQ(coreStop(core, now), 1);
    ASSERT_NE(irQueueFront(core.queue), nullptr);
    EXPECT_EQ(irQueueFront(core.queue)->command.count, 5);
    coreSending(core, SENDING_NOTHING);
    partSent(core.queue, now);
    EXPECT_EQ(core.queue.nextPart, 2) << "the rest of it goes on";
}

TEST_F(CoreTest, TheEndWaitsForAcknowledgementsOnlySoLongAndASecondStopHurries) {
    coreStop(core, now);
    EXPECT_EQ(run(now), std::vector<CoreAction>{ACT_FINAL_PUBLISH});
    const long long published = now;
    EXPECT_EQ(run(published + STOP_ACK_WAIT_MS - 1), std::vector<CoreAction>{});
    EXPECT_EQ(run(published + STOP_ACK_WAIT_MS), std::vector<CoreAction>{ACT_DISCONNECT});

    // A second stop while a long signal is on the air: the frame waiting
    // still goes whole, the signal's rest does not, nothing is awaited.
    coreStart(core, true);
    ASSERT_TRUE(queue(3, 300000));
    ASSERT_EQ(coreNext(core, now), ACT_SEND_IR_PART);
    partSent(core.queue, now);
    coreCommand(core, command(), now);
    coreStop(core, now);
    coreStop(core, now);
    EXPECT_EQ(run(now + 10000),
              (std::vector<CoreAction>{ACT_SEND_FRAME, ACT_FINAL_PUBLISH, ACT_DISCONNECT}));
}

TEST_F(CoreTest, CommandsAndRefusalsAfterTheStopAreNotServed) {
    coreRefused(core, now);
    coreStop(core, now);
    EXPECT_EQ(run(now + 10000), (std::vector<CoreAction>{ACT_FINAL_PUBLISH, ACT_DISCONNECT}))
        << "no state again";
}

}  // namespace
