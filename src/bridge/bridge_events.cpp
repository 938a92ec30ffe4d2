#include "bridge_events.h"

#include <cstdio>
#include <cstring>

#include "elapsed.h"
#include "frame_meaning.h"
#include "frame_symbols.h"
#include "log_line.h"
#include "log_text.h"
#include "settings_edit.h"
#include "settings_watch.h"

#ifndef IRBEAM_VERSION
#define IRBEAM_VERSION "0"
#endif

namespace {

constexpr long long DISCONNECT_FLUSH_MS = 1000;
// A name that could not be looked up is tried again this much later.
constexpr long long LOOKUP_RETRY_MS = 30000;

const char CHANGED_BY_MQTT[] = "mqtt";
const char CHANGED_BY_COMMAND_LINE[] = "command line";
const char CHANGED_BY_REMOTE[] = "remote";
const char CHANGED_BY_SENSOR[] = "sensor";
const char SENT[] = "sent";
const char SENT_AND_SEEN[] = "sent and seen";
const char SENT_NOT_SEEN[] = "sent, not seen";
const char DIRECTORY_GONE[] = "failed: the settings directory is gone";

void publish(Bridge& b, const char* topic, const char* payload, bool retain = true,
             bool awaited = false) {
    linkPublish(b.link, topic, payload, retain, awaited);
}

void publishState(Bridge& b, bool awaited = false) {
    PowerView power;
    if (b.core.powerRules.present) {
        power.confirmed = confirmedWord(b.core.power.confirmed);
        power.running = runningWord(b.core.power.running);
        power.problem = b.core.power.problem ? "ON" : "OFF";
    }
    char* json = stateJson(b.state, b.setup.rules, b.lastSend, b.changedBy, power);
    publish(b, b.topics.state, json, true, awaited);
    freeJson(json);
}

void publishDiscovery(Bridge& b) {
    const DeviceNames names{b.setup.unitId, b.setup.mqtt->unitName, b.setup.mqtt->baseTopic,
                            IRBEAM_VERSION, b.port.receiving};
    const MqttConfig& m = *b.setup.mqtt;
    ClimateSensors sensors;
    if (m.roomTemperatureTopic[0] != '\0') sensors.temperatureTopic = m.roomTemperatureTopic;
    sensors.temperatureTemplate = m.roomTemperatureTemplate;
    if (m.roomHumidityTopic[0] != '\0') sensors.humidityTopic = m.roomHumidityTopic;
    sensors.humidityTemplate = m.roomHumidityTemplate;
    sensors.power = b.core.powerRules.present;
    char* json = discoveryJson(b.state, b.setup.rules, names, sensors);
    publish(b, b.topics.discovery, json);
    freeJson(json);
    json = infraredDiscoveryJson(names);
    publish(b, b.topics.irDiscovery, json);
    freeJson(json);
    if (b.link.connected) b.discoveredFahr = b.state.setting[S_FAHR];
}

void publishAll(Bridge& b) {
    publishDiscovery(b);
    publish(b, b.topics.availability, "online");
    publishState(b);
}

void logSent(const Bridge& b, const char* what) {
    char name[LIRC_CHOICE_SIZE + 32];
    irTransmitterName(b.port, name, sizeof name);
    logLine(PRIORITY_INFO, "sent %s through %s\n", what, name);
}

// A refusal's line, at most one a second for each topic; the topic and the
// reason (which may quote the payload) as outside text.
void logRefusal(Bridge& b, const char* topic, const char* reason) {
    if (!refusalToLog(b.refusals, topic, monotonicMs())) return;
    char shownTopic[LOG_TEXT_SIZE], shownReason[LOG_TEXT_SIZE];
    logLine(PRIORITY_WARNING, "refused %s: %s\n", logText(topic, shownTopic),
            logText(reason, shownReason));
}

}  // namespace

void logRefusalCounts(Bridge& b, long long now) {
    char topic[REFUSAL_TOPIC_SIZE], shown[LOG_TEXT_SIZE];
    long left;
    while (refusalCountEnded(b.refusals, now, topic, sizeof topic, left))
        logLine(PRIORITY_WARNING, "refused %ld more on %s in the last second\n", left,
                topic[0] != '\0' ? logText(topic, shown) : "other topics");
}

namespace {

// --- Frames out -------------------------------------------------------------

struct FrameSend {
    Bridge& b;
    uint8_t frame[GREE_FRAME_BYTES];
    EmitProgress progress;
};

void applyCommand(const void* how, UnitState& state) {
    applyChange(*static_cast<const Change*>(how), state);
}

// The frame of the whole new state goes out while the store is still
// locked: no run can change the files between them.
bool sendFrameLocked(void* context, const UnitState& state, Error& error) {
    FrameSend& send = *static_cast<FrameSend*>(context);
    Bridge& b = send.b;
    frameOfState(state, b.setup.rules, send.frame);
    const int count = durationsOfState(state, b.setup.rules, b.durations);
    // A blaster takes the frame now and answers later: the files hold the
    // state handed to it, as they hold the state a run sent.
    send.progress = irSend(b.port, {IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, b.durations, count},
                           monotonicMs(), error);
    return send.progress != EMIT_FAILED;
}

long long airTimeMs(const int32_t* durations, int count) {
    long long us = 0;
    for (int i = 0; i < count; ++i) us += durations[i];
    return (us + 999) / 1000;
}

// Sends the frame of the stored state with `change` applied; `again` for the
// same frame once more, when the power draw did not follow the first.
void sendFrame(Bridge& b, const Change& change, bool again) {
    const int32_t powerBefore = b.state.setting[S_POWER];
    FrameSend send{b, {}, EMIT_FAILED};
    const SettingsEdit edit{applyCommand, &change, change.set[F_FAN_MODE], sendFrameLocked, &send};
    UnitState next;
    Error error;
    bool confirming = false;
    if (editSettings(b.setup.settingsDir, edit, next, error)) {
        if (send.progress == EMIT_PENDING) {
            // The state waits for the blaster's answer.
            std::memcpy(b.sendingFrame, send.frame, sizeof send.frame);
            coreSending(b.core, SENDING_FRAME);
            confirming = true;
        } else {
            char text[FRAME_HEX_SIZE];
            frameHex(send.frame, text);
            logSent(b, text);
            std::snprintf(b.lastSend, sizeof b.lastSend, "%s", SENT);
            // With a receiver the state waits for the echo, or for its
            // window to pass.
            confirming = coreFrameSent(b.core, send.frame, monotonicMs(),
                                       airTimeMs(b.durations, GREE_DURATIONS));
        }
        const int32_t power = next.setting[S_POWER];
        if (!again)
            powerFrameSent(
                b.core.power, b.core.powerRules,
                powerToConfirm(b.core.power, change.set[F_POWER], power != powerBefore, power),
                power, monotonicMs());
    } else {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "not sent: %s\n", error.text);
        if (b.port.emitter.local.skipped[0] != '\0')
            logLine(PRIORITY_WARNING, "%s", b.port.emitter.local.skipped);
        std::snprintf(b.lastSend, sizeof b.lastSend, "failed: %s", error.text);
        // What the files hold now, whatever the failure left; a store that
        // others keep busy is not waited for twice.
        if (error.code == ERROR_BUSY || !readState(b.setup.settingsDir, next, error))
            next = b.state;
    }
    b.state = next;
    b.changedBy = CHANGED_BY_MQTT;
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    if (!confirming) publishState(b);
}

void sendPending(Bridge& b) { sendFrame(b, coreTakePending(b.core), false); }

// What the power draw asks for.
void takePowerNews(Bridge& b, PowerNews news) {
    switch (news) {
    case POWER_NOTHING: return;
    case POWER_SHOW: publishState(b); return;
    case POWER_RESEND:
        logLine(PRIORITY_WARNING, "no change in power draw: sent again\n");
        sendFrame(b, noChange(), true);
        return;
    case POWER_STORE: break;
    }
    // The unit was switched without a frame: the files follow it, and no
    // frame goes out for it.
    Change change = noChange();
    change.set[F_POWER] = true;
    change.value[F_POWER] = b.core.power.running == RUNNING_ON ? 1 : 0;
    const SettingsEdit edit{applyCommand, &change, false, nullptr, nullptr};
    UnitState next;
    Error error;
    if (!editSettings(b.setup.settingsDir, edit, next, error)) {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "the power draw says power %s, not stored: %s\n",
                runningWord(b.core.power.running), error.text);
        return;
    }
    logLine(PRIORITY_INFO, "the power draw says the unit is %s: stored\n",
            b.core.power.running == RUNNING_ON ? "on" : "off");
    b.state = next;
    b.changedBy = CHANGED_BY_SENSOR;
    publishState(b);
}

void takePowerReading(Bridge& b, const char* payload, size_t length) {
    double watts;
    char reason[POWER_REASON_SIZE];
    if (!parsePowerReading(payload, length, b.setup.mqtt->powerSensorField, watts, reason)) {
        if (powerBadToLog(b.core.power, monotonicMs())) {
            char shown[LOG_TEXT_SIZE];
            logLine(PRIORITY_WARNING, "ignored a reading on %s: %s\n",
                    logText(b.setup.mqtt->powerSensorTopic, shown), reason);
        }
        return;
    }
    // A reading only ever asks for the state to be shown: through the
    // core, at most every READING_SHOW_GAP_MS.
    const long long now = monotonicMs();
    if (powerReading(b.core.power, b.core.powerRules, watts, b.state.setting[S_POWER], now) ==
        POWER_SHOW)
        coreReadingChanged(b.core, now);
}

void partSent(Bridge& b, EmitProgress progress, const SignalPart& part, Error& error) {
    if (progress == EMIT_FAILED) {
        oneLine(error.text);
        logRefusal(b, b.topics.irSend, error.text);
        coreSignalFailed(b.core);
        return;
    }
    const QueuedSignal* s = irQueueFront(b.core.queue);
    if (s == nullptr) return;  // the core keeps a signal with a part out: never so
    char what[64];
    std::snprintf(what, sizeof what, "%d timings at %d Hz", s->command.count, s->command.carrierHz);
    if (irQueuePartSent(b.core.queue, part, monotonicMs())) logSent(b, what);
}

void sendSignalPart(Bridge& b) {
    Error error;
    if (!irPrepare(b.port, error)) {
        partSent(b, EMIT_FAILED, {}, error);
        return;
    }
    const SignalPart part = irQueuePart(b.core.queue, emitterLimits(b.port.emitter));
    if (part.to == part.from) {
        char name[EMITTER_NAME_SIZE];
        irTransmitterName(b.port, name, sizeof name);
        failWith(error,
                 "the signal has no space of %d ms or more to cut it at within what %s takes "
                 "at once\n",
                 SIGNAL_CUT_SPACE_US / 1000, name);
        partSent(b, EMIT_FAILED, part, error);
        return;
    }
    const IrSignal whole = irQueueSignal(b.core.queue);
    const IrSignal signal{whole.carrierHz, whole.dutyPercent, whole.durations + part.from,
                          part.to - part.from};
    const EmitProgress progress = irSend(b.port, signal, monotonicMs(), error);
    if (progress != EMIT_PENDING) {
        partSent(b, progress, part, error);
        return;
    }
    b.sendingPart = part;
    coreSending(b.core, SENDING_PART);
}

void confirmSend(Bridge& b, const char* verdict) {
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", verdict);
    publishState(b);
}

// A blaster's answer to a frame: the state says how it went.
void frameSent(Bridge& b, EmitProgress progress, Error& error) {
    if (progress == EMIT_DONE) {
        char text[FRAME_HEX_SIZE];
        frameHex(b.sendingFrame, text);
        logSent(b, text);
        emitterSentText(b.port.emitter, b.lastSend, sizeof b.lastSend);
    } else {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "not sent: %s\n", error.text);
        std::snprintf(b.lastSend, sizeof b.lastSend, "failed: %s", error.text);
        // No change of power is coming for a frame the unit never got.
        powerForget(b.core.power);
    }
    publishState(b);
}

void emitterSettled(Bridge& b, EmitProgress progress, Error& error) {
    const SendUnderWay was = b.core.sending;
    if (progress == EMIT_PENDING || was == SENDING_NOTHING) return;
    coreSending(b.core, SENDING_NOTHING);
    if (was == SENDING_FRAME)
        frameSent(b, progress, error);
    else
        partSent(b, progress, b.sendingPart, error);
}

// --- Frames in --------------------------------------------------------------

struct ReceivedFrame {
    const uint8_t* frame;
    const BridgeRules* rules;
};

void applyReceived(const void* how, UnitState& state) {
    const auto& r = *static_cast<const ReceivedFrame*>(how);
    applyFrame(r.frame, *r.rules, state);
}

// A remote's frame: the settings follow it, and the state says so.
void takeRemoteFrame(Bridge& b, const uint8_t* frame, const char* hex) {
    const ReceivedFrame received{frame, &b.setup.rules};
    const SettingsEdit edit{applyReceived, &received, true, nullptr, nullptr};
    UnitState next;
    Error error;
    if (!editSettings(b.setup.settingsDir, edit, next, error)) {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "received %s, not stored: %s\n", hex, error.text);
        return;
    }
    logLine(PRIORITY_INFO, "received %s from a remote\n", hex);
    powerOtherFrame(b.core.power, next.setting[S_POWER]);
    b.state = next;
    b.changedBy = CHANGED_BY_REMOTE;
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    publishState(b);
}

void takeCapture(void* context, const int32_t* durations, int32_t count) {
    Bridge& b = *static_cast<Bridge*>(context);
    uint8_t frame[GREE_FRAME_BYTES] = {};
    const CaptureVerdict verdict = frameInCapture(durations, count, frame);
    if (verdict == CAPTURE_FRAME) {
        const EchoVerdict echo = coreFrameSeen(b.core, frame, monotonicMs());
        if (echo == ECHO_CONFIRMS) confirmSend(b, SENT_AND_SEEN);
        if (echo != NOT_ECHO) return;
    }
    if (receivedJson(durations, count, b.received, sizeof b.received))
        publish(b, b.topics.irReceived, b.received, false);
    char hex[FRAME_HEX_SIZE] = "";
    if (verdict != CAPTURE_NO_FRAME) frameHex(frame, hex);
    switch (verdict) {
    case CAPTURE_FRAME: takeRemoteFrame(b, frame, hex); break;
    case CAPTURE_WRONG_CHECK:
        logLine(PRIORITY_WARNING, "received %s: wrong check nibble, ignored\n", hex);
        break;
    case CAPTURE_NO_FRAME:
        logLine(PRIORITY_WARNING, "received %d durations: no frame of this unit's\n", count);
        break;
    }
}

}  // namespace

CaptureSink captures(Bridge& b) { return {&b, takeCapture}; }

namespace {

// --- Messages ---------------------------------------------------------------

void takeInfrared(Bridge& b, const char* payload, size_t length) {
    QueuedSignal* slot = irQueueSlot(b.core.queue);
    if (slot == nullptr) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "%d infrared signals are waiting already",
                      IR_QUEUE_LENGTH);
        logRefusal(b, b.topics.irSend, reason);
        return;
    }
    char reason[REASON_SIZE];
    if (!parseEmitterCommand(payload, length, slot->command, slot->durations, reason)) {
        logRefusal(b, b.topics.irSend, reason);
        return;
    }
    irQueuePush(b.core.queue);
}

void takeCommand(Bridge& b, const char* topic, const char* payload, size_t length) {
    Change change = b.core.pending;
    char reason[REASON_SIZE];
    bool good;
    bool partner = false;
    if (length > COMMAND_PAYLOAD_LIMIT) {
        good = false;
        std::snprintf(reason, sizeof reason, "payload over %zu bytes", COMMAND_PAYLOAD_LIMIT);
    } else if (std::strcmp(topic, b.topics.set) == 0) {
        good = parseCommandObject(payload, length, b.state, b.setup.rules, change, reason);
    } else {
        const CommandField field = fieldNamed(topic + b.topics.setPrefixLength);
        partner = field != FIELD_COUNT && partnerMayFollow(field);
        good =
            field != FIELD_COUNT
                ? parseFieldPayload(field, payload, length, b.state, b.setup.rules, change, reason)
                : (std::snprintf(reason, sizeof reason, "not a field that can be set"), false);
    }
    if (!good) {
        logRefusal(b, topic, reason);
        coreRefused(b.core, monotonicMs());
        return;
    }
    coreCommand(b.core, change, monotonicMs(), partner);
}

}  // namespace

void onMessage(void* context, const mosquitto_message* message) {
    Bridge& b = *static_cast<Bridge*>(context);
    const char* topic = message->topic;
    const auto* payload = static_cast<const char*>(message->payload);
    const auto length = static_cast<size_t>(message->payloadlen);
    const char* answer = emitterAnswerTopic(b.port.emitter);
    if (answer != nullptr && std::strcmp(topic, answer) == 0) {
        Error error;
        emitterSettled(
            b, emitterMessage(b.port.emitter, topic, payload, length, message->retain, error),
            error);
        return;
    }
    if (std::strcmp(topic, b.topics.birth) == 0) {
        if (length == 6 && std::memcmp(payload, "online", 6) == 0) coreBirth(b.core, monotonicMs());
        return;
    }
    // A retained reading is the sensor's latest: the starting value.
    if (b.core.powerRules.present && std::strcmp(topic, b.setup.mqtt->powerSensorTopic) == 0) {
        if (b.core.stage == RUNNING) takePowerReading(b, payload, length);
        return;
    }
    if (message->retain) {
        // Left on the broker by someone, from some time ago: never replayed.
        char shown[LOG_TEXT_SIZE];
        logLine(PRIORITY_WARNING, "ignored a retained command on %s\n", logText(topic, shown));
        return;
    }
    if (b.core.stage != RUNNING) {
        logRefusal(b, topic, "the bridge is stopping");
        return;
    }
    if (std::strcmp(topic, b.topics.irSend) == 0)
        takeInfrared(b, payload, length);
    else
        takeCommand(b, topic, payload, length);
}

void onConnected(void* context) {
    Bridge& b = *static_cast<Bridge*>(context);
    const char* topics[] = {b.topics.set, b.topics.setFields, b.topics.irSend, b.topics.birth};
    for (const char* t : topics) linkSubscribe(b.link, t, 1);
    if (b.core.powerRules.present) linkSubscribe(b.link, b.setup.mqtt->powerSensorTopic, 0);
    if (const char* answer = emitterAnswerTopic(b.port.emitter)) linkSubscribe(b.link, answer, 0);
    publishAll(b);
}

void onPublished(void* context, int id, const char* refusal) {
    Bridge& b = *static_cast<Bridge*>(context);
    Error error;
    emitterSettled(b, emitterPublished(b.port.emitter, id, refusal, error), error);
}

namespace {

int publishForEmitter(void* context, const char* topic, const char* payload, Error& error) {
    Bridge& b = *static_cast<Bridge*>(context);
    const int id = linkPublish(b.link, topic, payload, false);
    if (id < 0)
        failWith(error, "cannot publish on %s: %s\n", topic,
                 b.link.connected ? "the client refused it" : "not connected to the broker");
    return id;
}

}  // namespace

EmitterPublisher emitterPublisher(Bridge& b) { return {&b, publishForEmitter}; }

void takeEmitterAnswer(Bridge& b) {
    Error error;
    emitterSettled(b, emitterReadable(b.port.emitter, monotonicMs(), error), error);
}

void runEmitterTimers(Bridge& b, long long now) {
    if (emitterDue(b.port.emitter) == 0 || emitterDue(b.port.emitter) > now) return;
    Error error;
    emitterSettled(b, emitterTimers(b.port.emitter, now, error), error);
}

void lookUpEmitter(Bridge& b, long long now) {
    const char* host = emitterHostToResolve(b.port.emitter);
    if (host == nullptr || b.resolving != nullptr) return;
    if (b.resolveAt != 0 && b.resolveAt > now) return;
    b.resolveAt = 0;
    Error error;
    b.resolving = resolveStart(host, b.setup.emitter->broadlinkPort, error);
    if (b.resolving != nullptr) return;
    oneLine(error.text);
    logLine(PRIORITY_WARNING, "%s; trying again in %lld s\n", error.text, LOOKUP_RETRY_MS / 1000);
    b.resolveAt = now + LOOKUP_RETRY_MS;
}

void takeLookup(Bridge& b, long long now) {
    sockaddr_in address;
    Error error;
    const ResolveResult result = resolveTake(b.resolving, address, error);
    if (result == RESOLVE_PENDING) return;
    b.resolving = nullptr;
    if (result == RESOLVE_OK) {
        emitterAddress(b.port.emitter, address);
        return;
    }
    oneLine(error.text);
    logLine(PRIORITY_WARNING, "%s; trying again in %lld s\n", error.text, LOOKUP_RETRY_MS / 1000);
    b.resolveAt = now + LOOKUP_RETRY_MS;
}

namespace {

// --- The settings directory -------------------------------------------------

// The directory removed or moved away: no state of defaults, but the truth
// that there are no settings, until it is back.
void directoryLost(Bridge& b) {
    if (!coreDirectoryLost(b.core, monotonicMs())) return;
    logLine(PRIORITY_WARNING, "the settings directory %s is gone; waiting for it to come back\n",
            b.setup.settingsDir);
    std::snprintf(b.lastSendBeforeGone, sizeof b.lastSendBeforeGone, "%s", b.lastSend);
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", DIRECTORY_GONE);
    publishState(b);
}

// Publishes what the files hold when it differs from the state shown, or
// `always`. A directory half emptied or half filled (rm -r, a restore under
// way) says nothing true: it shows once its files are all there, at the
// change that completes them.
void showSettings(Bridge& b, bool always) {
    UnitState now;
    Error error;
    bool complete;
    if (!readState(b.setup.settingsDir, now, error, &complete)) {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "cannot read the settings: %s\n", error.text);
        return;
    }
    b.showWaiting |= always;
    if (!complete) return;
    const bool differs = std::memcmp(now.setting, b.state.setting, sizeof now.setting) != 0;
    if (!differs && !b.showWaiting) return;
    b.showWaiting = false;
    if (differs) {
        b.state = now;
        b.changedBy = CHANGED_BY_COMMAND_LINE;
        powerOtherFrame(b.core.power, now.setting[S_POWER]);
    }
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    publishState(b);
}

// Watches the directory again once it is there: then says what it holds.
void retryDirectory(Bridge& b) {
    const bool back = watchAgain(b.watchFd, b.setup.settingsDir);
    coreDirectoryRetried(b.core, back, monotonicMs());
    if (!back) return;
    logLine(PRIORITY_INFO, "the settings directory %s is back\n", b.setup.settingsDir);
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", b.lastSendBeforeGone);
    showSettings(b, true);
}

}  // namespace

void takeWatch(Bridge& b) {
    switch (watchDrain(b.watchFd)) {
    case WATCH_LOST: directoryLost(b); break;
    case WATCH_CHANGED: coreSettingsChanged(b.core, monotonicMs()); break;
    case WATCH_NOTHING: break;
    }
}

namespace {

// --- The core's actions -----------------------------------------------------

// The state, and "offline", as the last the broker hears: both awaited.
void finalPublish(Bridge& b) {
    // No waiting for an echo now: the state goes out as sent.
    if (coreForgetEcho(b.core)) std::snprintf(b.lastSend, sizeof b.lastSend, "%s", SENT);
    powerForget(b.core.power);
    publishState(b, true);
    publish(b, b.topics.availability, "offline", true, true);
}

void perform(Bridge& b, CoreAction action) {
    switch (action) {
    case ACT_SEND_FRAME: sendPending(b); return;
    case ACT_SEND_IR_PART: sendSignalPart(b); return;
    case ACT_ECHO_MISSED:
        logLine(PRIORITY_WARNING,
                "the receiver did not see the frame: the LED may be dead or blocked\n");
        confirmSend(b, SENT_NOT_SEEN);
        break;
    case ACT_SHOW_STATE:
    case ACT_SHOW_READING: publishState(b); break;
    case ACT_PUBLISH_ALL: publishAll(b); break;
    case ACT_READ_SETTINGS:
        if (!b.core.directoryGone) showSettings(b, false);
        break;
    case ACT_RETRY_DIRECTORY: retryDirectory(b); return;
    case ACT_POWER:
        takePowerNews(b, powerTimers(b.core.power, b.core.powerRules, b.state.setting[S_POWER],
                                     monotonicMs()));
        return;
    case ACT_FINAL_PUBLISH: finalPublish(b); break;
    case ACT_DISCONNECT: linkClose(b.link, DISCONNECT_FLUSH_MS); break;
    case ACT_NONE: return;
    }
    coreDone(b.core, action, monotonicMs());
}

}  // namespace

void runDue(Bridge& b) {
    if (b.core.stage == STOP_ACKS && !linkAwaiting(b.link)) coreAcknowledged(b.core);
    CoreAction action;
    while ((action = coreNext(b.core, monotonicMs())) != ACT_NONE) {
        perform(b, action);
        if (action == ACT_SEND_FRAME || action == ACT_SEND_IR_PART) return;
    }
}

void bridgeBegin(Bridge& b) {
    b.refusals = noRefusals();
    std::snprintf(b.lastSend, sizeof b.lastSend, "none");
    b.changedBy = "none";
    b.discoveredFahr = -1;
    b.showWaiting = false;
    b.resolving = nullptr;
    b.resolveAt = 0;
}

// Home Assistant's infrared receiver is in the discovery only while there
// is one, and no send claims to be seen meanwhile.
void receiverFailed(Bridge& b) {
    if (coreReceiverLost(b.core)) confirmSend(b, SENT);
    publishDiscovery(b);
}

void receiverBack(Bridge& b) {
    if (emitterSeenHere(b.port.emitter)) coreReceiverBack(b.core);
    publishDiscovery(b);
}
