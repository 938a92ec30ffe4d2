// What the bridge does for each event from outside and each action that its
// core decides: commands and infrared messages taken, frames sent and
// received, the settings directory followed, and the state published.
#ifndef IRBEAM_BRIDGE_EVENTS_H
#define IRBEAM_BRIDGE_EVENTS_H

#include "bridge_core.h"
#include "bridge_setup.h"
#include "bridge_state.h"
#include "bridge_topics.h"
#include "ir_port.h"
#include "ir_timing.h"
#include "mqtt_link.h"
#include "refusal_log.h"
#include "resolver.h"

constexpr size_t LAST_SEND_SIZE = sizeof Error::text + 16;

struct Bridge {
    const BridgeSetup& setup;
    BridgeTopics topics;
    MqttLink link;
    IrPort port;
    BridgeCore core;
    RefusalLog refusals;

    UnitState state;
    char lastSend[LAST_SEND_SIZE];
    const char* changedBy;
    int32_t discoveredFahr;
    char lastSendBeforeGone[LAST_SEND_SIZE];
    bool showWaiting;  // the state must be shown once the files are all there

    int watchFd;
    long long watchdog;  // systemd's watchdog interval, 0 without one
    long long alivePing;

    uint8_t sendingFrame[GREE_FRAME_BYTES];
    SignalPart sendingPart;
    Resolving* resolving;  // the blaster's name being looked up, or null
    long long resolveAt;   // ms: when to look it up again; 0: no need

    int32_t durations[GREE_DURATIONS];
    char received[receivedJsonSize(CAPTURE_MAX_DURATIONS)];

    explicit Bridge(const BridgeSetup& s) : setup(s) {}
};

// The state as shown before anything happened.
void bridgeBegin(Bridge& b);

// The link's events: connected (subscribe, publish everything), a message.
void onConnected(void* bridge);
void onMessage(void* bridge, const mosquitto_message* message);
void onPublished(void* bridge, int id, const char* refusal);

// How a blaster on MQTT publishes: through the bridge's link.
EmitterPublisher emitterPublisher(Bridge& b);

// The blaster's socket is readable; its timers, due or not.
void takeEmitterAnswer(Bridge& b);
void runEmitterTimers(Bridge& b, long long now);

// The blaster's name: looked up off the loop at the start and again after
// a failed lookup; the lookup has ended.
void lookUpEmitter(Bridge& b, long long now);
void takeLookup(Bridge& b, long long now);

// Where the receiver's captures go.
CaptureSink captures(Bridge& b);

// The receiver failed: a frame waiting for its echo is shown as sent, later
// sends claim nothing of an echo, and the discovery drops the receiver; it
// is back: both return.
void receiverFailed(Bridge& b);
void receiverBack(Bridge& b);

// The settings directory's inotify descriptor is readable.
void takeWatch(Bridge& b);

// Does what the core says is due, until something has gone on the air: the
// link is serviced again before the next send.
void runDue(Bridge& b);

// The refusal counts whose second has passed, each as its line.
void logRefusalCounts(Bridge& b, long long now);

#endif
