// The bridge's decisions, apart from the broker, the files and the light:
// which commands wait to become a frame, when the state is shown again, how
// long a frame waits for its echo, which infrared signal goes next, when
// the settings directory is read, and in what order the bridge ends. The
// loop tells it what happened and asks what to do next; every time comes
// from the caller, so that all of it runs on a test's clock.
#ifndef IRBEAM_BRIDGE_CORE_H
#define IRBEAM_BRIDGE_CORE_H

#include <cstdint>

#include "command_window.h"
#include "echo_watch.h"
#include "ir_queue.h"
#include "power_watch.h"
#include "unit_commands.h"

// Settings files written by a run settle for this long before they are read.
constexpr long long WATCH_SETTLE_MS = 100;
// The state shown for the power draw at most this often: a flapping plug or
// a flood of readings moves Home Assistant's card, never the broker, and
// the latest reading is always shown.
constexpr long long READING_SHOW_GAP_MS = 250;
// How long the end waits for the broker to acknowledge the last state and
// "offline".
constexpr long long STOP_ACK_WAIT_MS = 2000;

enum CoreAction : uint8_t {
    ACT_NONE,
    ACT_SEND_FRAME,       // the waiting commands, as one frame
    ACT_SEND_IR_PART,     // the next part of the front infrared signal
    ACT_ECHO_MISSED,      // the latest frame was not seen: show it so
    ACT_SHOW_STATE,       // the state again, after refused commands
    ACT_SHOW_READING,     // the state, after power readings that changed it
    ACT_PUBLISH_ALL,      // discovery, availability and state: Home Assistant is back
    ACT_READ_SETTINGS,    // the directory's files have settled
    ACT_RETRY_DIRECTORY,  // see whether the directory is back
    ACT_POWER,            // the power draw's timers: see powerTimers
    ACT_FINAL_PUBLISH,    // the state, and "offline", both awaited
    ACT_DISCONNECT,       // leave the broker
};

// What a blaster's send under way is for.
enum SendUnderWay : uint8_t { SENDING_NOTHING, SENDING_FRAME, SENDING_PART };

enum StopStage : uint8_t { RUNNING, STOP_FINISHING, STOP_ACKS, STOP_LEAVING, STOPPED };

struct BridgeCore {
    Change pending;
    CommandWindow window;
    CommandWindow republish;
    EchoWatch echo;
    bool receiving;  // sends wait for their echo
    PowerRules powerRules;
    PowerWatch power;
    IrQueue queue;
    long long publishAllAt;
    long long watchAt;
    bool directoryGone;
    long long directoryRetryAt, directoryBackoff;
    StopStage stage;
    bool hurry;  // a second stop signal
    long long acksUntil;
    long long readingShowAt;   // 0: no reading waits to be shown
    long long readingShownAt;  // the last show for readings; 0: none
    // A blaster's send under way, and what it is for: nothing else goes
    // meanwhile, and a signal with a part out has begun.
    SendUnderWay sending;
};

void coreStart(BridgeCore& core, bool receiving, const PowerRules& power = PowerRules{});

// A command accepted: `change` holds the waiting changes and this one;
// `partnerMayFollow` as windowAdd takes it.
void coreCommand(BridgeCore& core, const Change& change, long long nowMs,
                 bool partnerMayFollow = true);
// A command refused: Home Assistant's card goes back to what the unit
// has, once for a burst of refusals.
void coreRefused(BridgeCore& core, long long nowMs);
// The waiting change, now to become a frame; nothing waits after it.
Change coreTakePending(BridgeCore& core);
// A frame went out, its send ending at `endMs`: true when its state waits
// for the echo.
bool coreFrameSent(BridgeCore& core, const uint8_t* frame, long long endMs, long long airMs);
// A frame the receiver saw.
EchoVerdict coreFrameSeen(BridgeCore& core, const uint8_t* frame, long long nowMs);
// A frame waits for its echo no more (the receiver failed, or the bridge
// ends): true when one was waiting.
bool coreForgetEcho(BridgeCore& core);
// The receiver failed, or is back: while it is gone no send waits for an
// echo; true when a send was waiting for one.
bool coreReceiverLost(BridgeCore& core);
void coreReceiverBack(BridgeCore& core);
// The front infrared signal could not be sent: the rest of it goes too.
void coreSignalFailed(BridgeCore& core);

// A blaster's send began, for a frame or a part of the front infrared
// signal, or ended (SENDING_NOTHING).
void coreSending(BridgeCore& core, SendUnderWay sending);

// A power reading changed what the state shows.
void coreReadingChanged(BridgeCore& core, long long nowMs);

// Home Assistant's birth message.
void coreBirth(BridgeCore& core, long long nowMs);
// The settings directory changed, or was lost, or a retry found it or not.
void coreSettingsChanged(BridgeCore& core, long long nowMs);
// True when the loss is news.
bool coreDirectoryLost(BridgeCore& core, long long nowMs);
void coreDirectoryRetried(BridgeCore& core, bool back, long long nowMs);

// A stop signal. The first finishes what is under way: the infrared signal
// on the air, the waiting commands' frame, and then publishes and
// waits for the broker's acknowledgement; infrared signals not yet begun
// are dropped, and their number returned. A second leaves at once, the
// frame still sent whole.
int coreStop(BridgeCore& core, long long nowMs);
// The last publishes are acknowledged, or the link is gone.
void coreAcknowledged(BridgeCore& core);

// What is to be done now, or ACT_NONE; the loop does it and tells the
// core, through the calls above (a send, a retry, the power timers) or
// coreDone (everything else), before it asks again.
CoreAction coreNext(const BridgeCore& core, long long nowMs);
void coreDone(BridgeCore& core, CoreAction action, long long nowMs);

// When coreNext next has something to do, or 0.
long long coreDue(const BridgeCore& core);

bool coreStopped(const BridgeCore& core);

#endif
