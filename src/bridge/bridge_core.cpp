#include "bridge_core.h"

#include "backoff.h"
#include "elapsed.h"

namespace {

// Due times: 0 is never; AT_ONCE is any moment now.
constexpr long long AT_ONCE = 1;

bool commandWaiting(const BridgeCore& c) { return c.window.last != 0; }
bool emitting(const BridgeCore& c) { return c.sending != SENDING_NOTHING; }
// A signal has begun once a part of it has gone, or is out at a blaster.
bool signalUnderWay(const BridgeCore& c) {
    return c.queue.length > 0 && (c.queue.nextPart > 0 || c.sending == SENDING_PART);
}

// A signal under way is finished before anything else goes on the air: a
// frame between its parts would break it. A second stop leaves its rest.
bool finishingSignal(const BridgeCore& c) { return signalUnderWay(c) && !c.hurry; }

long long frameDue(const BridgeCore& c) {
    if (finishingSignal(c) || emitting(c)) return 0;
    if (c.stage == RUNNING) return windowDue(c.window);
    return c.stage == STOP_FINISHING && commandWaiting(c) ? AT_ONCE : 0;
}

// A state command waiting in the window goes out before the next signal.
long long signalDue(const BridgeCore& c) {
    if (emitting(c)) return 0;
    if (finishingSignal(c) && c.stage <= STOP_FINISHING) return irQueueDue(c.queue);
    return c.stage == RUNNING && !commandWaiting(c) ? irQueueDue(c.queue) : 0;
}

long long running(const BridgeCore& c, long long due) { return c.stage == RUNNING ? due : 0; }

long long echoMissDue(const BridgeCore& c) {
    const long long due = echoDue(c.echo);
    return running(c, due != 0 ? due + 1 : 0);
}
long long showDue(const BridgeCore& c) { return running(c, windowDue(c.republish)); }
long long readingShowDue(const BridgeCore& c) { return running(c, c.readingShowAt); }
long long publishAllDue(const BridgeCore& c) { return running(c, c.publishAllAt); }
long long readDue(const BridgeCore& c) { return running(c, c.watchAt); }
long long retryDue(const BridgeCore& c) { return running(c, c.directoryRetryAt); }
// A resend is a frame: it waits for the signal on the air to end.
long long powerTimerDue(const BridgeCore& c) {
    return finishingSignal(c) || emitting(c) ? 0 : running(c, powerDue(c.power));
}

// A blaster's send under way ends (it is bounded by its answer's wait) and
// is told before the last state.
long long finalDue(const BridgeCore& c) {
    return c.stage == STOP_FINISHING && !commandWaiting(c) && !finishingSignal(c) && !emitting(c)
               ? AT_ONCE
               : 0;
}

long long leaveDue(const BridgeCore& c) {
    if (c.stage == STOP_LEAVING) return AT_ONCE;
    return c.stage == STOP_ACKS ? c.acksUntil : 0;
}

struct CoreTimer {
    CoreAction action;
    long long (*due)(const BridgeCore&);
};

// In the order in which what is due at the same moment is done.
constexpr CoreTimer TIMERS[] = {
    {ACT_SEND_FRAME, frameDue},         {ACT_SEND_IR_PART, signalDue},
    {ACT_ECHO_MISSED, echoMissDue},     {ACT_SHOW_STATE, showDue},
    {ACT_SHOW_READING, readingShowDue}, {ACT_PUBLISH_ALL, publishAllDue},
    {ACT_READ_SETTINGS, readDue},       {ACT_RETRY_DIRECTORY, retryDue},
    {ACT_POWER, powerTimerDue},         {ACT_FINAL_PUBLISH, finalDue},
    {ACT_DISCONNECT, leaveDue},
};

}  // namespace

void coreStart(BridgeCore& core, bool receiving, const PowerRules& power) {
    core.powerRules = power;
    core.power = powerWatchStart();
    core.pending = noChange();
    core.window = noCommandWaiting();
    core.republish = noCommandWaiting();
    core.echo = noEcho();
    core.receiving = receiving;
    irQueueEmpty(core.queue);
    core.sending = SENDING_NOTHING;
    core.publishAllAt = 0;
    core.watchAt = 0;
    core.directoryGone = false;
    core.directoryRetryAt = 0;
    core.directoryBackoff = FIRST_BACKOFF_MS;
    core.stage = RUNNING;
    core.hurry = false;
    core.acksUntil = 0;
    core.readingShowAt = 0;
    core.readingShownAt = 0;
}

void coreCommand(BridgeCore& core, const Change& change, long long nowMs, bool partnerMayFollow) {
    core.pending = change;
    windowAdd(core.window, nowMs, partnerMayFollow);
}

void coreRefused(BridgeCore& core, long long nowMs) { windowAdd(core.republish, nowMs); }

Change coreTakePending(BridgeCore& core) {
    const Change change = core.pending;
    core.pending = noChange();
    core.window = noCommandWaiting();
    return change;
}

bool coreFrameSent(BridgeCore& core, const uint8_t* frame, long long endMs, long long airMs) {
    if (!core.receiving || core.stage != RUNNING) return false;
    // The window counts from the end of the send: the whole frame has been
    // on the air by then, however long the transmitter took to start.
    echoExpect(core.echo, frame, endMs - airMs, airMs);
    return true;
}

EchoVerdict coreFrameSeen(BridgeCore& core, const uint8_t* frame, long long nowMs) {
    return echoOf(core.echo, frame, nowMs);
}

bool coreForgetEcho(BridgeCore& core) { return echoForget(core.echo); }

bool coreReceiverLost(BridgeCore& core) {
    core.receiving = false;
    return echoForget(core.echo);
}

void coreReceiverBack(BridgeCore& core) { core.receiving = true; }

void coreSignalFailed(BridgeCore& core) { irQueueDrop(core.queue); }

void coreSending(BridgeCore& core, SendUnderWay sending) { core.sending = sending; }

void coreReadingChanged(BridgeCore& core, long long nowMs) {
    if (core.readingShowAt != 0) return;
    const long long gapEnds = core.readingShownAt + READING_SHOW_GAP_MS;
    core.readingShowAt = core.readingShownAt != 0 && gapEnds > nowMs ? gapEnds : nowMs;
}

void coreBirth(BridgeCore& core, long long nowMs) { core.publishAllAt = nowMs; }

void coreSettingsChanged(BridgeCore& core, long long nowMs) {
    if (!core.directoryGone && core.watchAt == 0) core.watchAt = nowMs + WATCH_SETTLE_MS;
}

bool coreDirectoryLost(BridgeCore& core, long long nowMs) {
    if (core.directoryGone) return false;
    core.directoryGone = true;
    core.watchAt = 0;
    core.directoryBackoff = FIRST_BACKOFF_MS;
    core.directoryRetryAt = nowMs + core.directoryBackoff;
    return true;
}

void coreDirectoryRetried(BridgeCore& core, bool back, long long nowMs) {
    core.directoryRetryAt = 0;
    if (back) {
        core.directoryGone = false;
        return;
    }
    core.directoryBackoff = doubledBackoff(core.directoryBackoff);
    core.directoryRetryAt = nowMs + core.directoryBackoff;
}

int coreStop(BridgeCore& core, long long nowMs) {
    (void)nowMs;
    if (core.stage != RUNNING) {
        core.hurry = true;
        if (core.stage == STOP_ACKS) core.stage = STOP_LEAVING;
        return 0;
    }
    core.stage = STOP_FINISHING;
    int dropped = 0;
    const int keep = signalUnderWay(core) ? 1 : 0;
    while (core.queue.length > keep) {
        // The newest go first, so that the one under way stays at the front.
        --core.queue.length;
        ++dropped;
    }
    return dropped;
}

void coreAcknowledged(BridgeCore& core) {
    if (core.stage == STOP_ACKS) core.stage = STOP_LEAVING;
}

CoreAction coreNext(const BridgeCore& core, long long nowMs) {
    for (const CoreTimer& t : TIMERS) {
        const long long due = t.due(core);
        if (due != 0 && due <= nowMs) return t.action;
    }
    return ACT_NONE;
}

long long coreDue(const BridgeCore& core) {
    long long soonest = 0;
    for (const CoreTimer& t : TIMERS) soonest = earliestDue(soonest, t.due(core));
    return soonest;
}

void coreDone(BridgeCore& core, CoreAction action, long long nowMs) {
    switch (action) {
    case ACT_ECHO_MISSED: echoMissed(core.echo, nowMs); break;
    case ACT_SHOW_STATE: core.republish = noCommandWaiting(); break;
    case ACT_SHOW_READING:
        core.readingShowAt = 0;
        core.readingShownAt = nowMs;
        break;
    case ACT_PUBLISH_ALL: core.publishAllAt = 0; break;
    case ACT_READ_SETTINGS: core.watchAt = 0; break;
    // These tell the core through their own calls: coreTakePending,
    // irQueuePartSent or coreSignalFailed, coreDirectoryRetried, powerTimers.
    case ACT_SEND_FRAME:
    case ACT_SEND_IR_PART:
    case ACT_RETRY_DIRECTORY:
    case ACT_POWER: break;
    case ACT_FINAL_PUBLISH:
        core.stage = core.hurry ? STOP_LEAVING : STOP_ACKS;
        core.acksUntil = nowMs + STOP_ACK_WAIT_MS;
        break;
    case ACT_DISCONNECT: core.stage = STOPPED; break;
    case ACT_NONE: break;
    }
}

bool coreStopped(const BridgeCore& core) { return core.stage == STOPPED; }
