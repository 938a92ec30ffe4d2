#include "mqtt_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef IRBEAM_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "capture_builder.h"
#include "command_window.h"
#include "echo_watch.h"
#include "frame_meaning.h"
#include "frame_symbols.h"
#include "ir_timing.h"
#include "lirc_receiver.h"
#include "log_text.h"
#include "refusal_log.h"
#include "setting_store.h"

#ifndef IRBEAM_VERSION
#define IRBEAM_VERSION "0"
#endif

namespace {

constexpr long long WATCH_SETTLE_MS = 100;  // a run's files settle before they are read
constexpr long long FIRST_BACKOFF_MS = 1000;
constexpr long long LONGEST_BACKOFF_MS = 30000;
constexpr long long STOP_FLUSH_MS = 2000;  // for "offline" to leave before the disconnect
constexpr int QOS = 1;
constexpr size_t TOPIC_SIZE = 1200;
constexpr size_t LAST_SEND_SIZE = sizeof Error::text + 16;
constexpr int READS_PER_WAKE = 100;
constexpr int SAMPLES_PER_READ = 256;
// A receiver that goes quiet without its timeout sample still ends the
// capture, this long after its timeout.
constexpr long long CAPTURE_IDLE_MS = 50;

const char CHANGED_BY_MQTT[] = "mqtt";
const char CHANGED_BY_COMMAND_LINE[] = "command line";
const char CHANGED_BY_REMOTE[] = "remote";
const char SENT[] = "sent";
const char SENT_AND_SEEN[] = "sent and seen";
const char SENT_NOT_SEEN[] = "sent, not seen";
const char DIRECTORY_GONE[] = "failed: the settings directory is gone";

// systemd's service manager, where it runs the bridge: ready, alive, stopping.
// Without systemd (or a build without it) these do nothing.
#ifdef IRBEAM_SYSTEMD
void notify(const char* state) { sd_notify(0, state); }
long long watchdogMs() {
    uint64_t us = 0;
    return sd_watchdog_enabled(0, &us) > 0 ? static_cast<long long>(us / 1000) : 0;
}
#else
void notify(const char*) {}
long long watchdogMs() { return 0; }
#endif

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// A back-off's next wait: twice as long, up to the longest.
long long doubled(long long backoff) {
    return backoff * 2 > LONGEST_BACKOFF_MS ? LONGEST_BACKOFF_MS : backoff * 2;
}

// The earlier of a deadline and another that may be unset (0).
long long earliest(long long a, long long b) { return b != 0 && (a == 0 || b < a) ? b : a; }

struct Bridge {
    const BridgeSetup& setup;
    mosquitto* mosq = nullptr;
    bool connected = false;
    bool everConnecting = false;
    long long reconnectAt = 0;
    long long backoff = FIRST_BACKOFF_MS;
    long long miscAt = 0;
    long long republishAt = 0;
    long long watchdog = 0;  // systemd's watchdog interval, 0 without one
    long long alivePing = 0;

    UnitState state{};
    char lastSend[LAST_SEND_SIZE] = "none";
    const char* changedBy = "none";
    int32_t discoveredFahr = -1;

    Change pending = noChange();
    CommandWindow window = noCommandWaiting();
    RefusalLog refusals = noRefusals();
    CommandWindow republish = noCommandWaiting();  // the state again after refusals
    long long connectingSince = 0;  // a connection made that the broker has not answered yet

    int watchFd = -1;
    long long watchAt = 0;
    bool directoryGone = false;
    long long directoryRetryAt = 0, directoryBackoff = FIRST_BACKOFF_MS;
    char lastSendBeforeGone[LAST_SEND_SIZE] = "";
    bool showWaiting = false;  // the state must be shown once the files are all there

    Transmitter transmitter{TRANSMITTER_CLOSED, -1, 0, 0, "", "", ""};
    int32_t durations[EMITTER_MAX_DURATIONS];
    long long sentAt = 0;  // when the last frame's send began

    Receiver receiver{-1, RECEIVE_TIMEOUT_US, "", ""};
    CaptureBuilder capture{};
    long long captureIdleAt = 0;  // 0: no capture under way
    EchoWatch echo = noEcho();
    char received[receivedJsonSize(CAPTURE_MAX_DURATIONS)];

    char base[TOPIC_SIZE - 16];  // T, with room left for its suffixes
    char availability[TOPIC_SIZE], stateTopic[TOPIC_SIZE], setTopic[TOPIC_SIZE];
    char irTopic[TOPIC_SIZE], receivedTopic[TOPIC_SIZE], birthTopic[TOPIC_SIZE];
    char discoveryTopic[TOPIC_SIZE];
    size_t setPrefixLength = 0;  // of "T/set/"

    explicit Bridge(const BridgeSetup& s) : setup(s) {}
};

// A message without its trailing newline, for one log line or last_send.
void oneLine(char* text) {
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    for (char* c = text; *c != '\0'; ++c)
        if (*c == '\n') *c = ' ';
}

void publish(Bridge& b, const char* topic, const char* payload, bool retain = true) {
    if (!b.connected || payload == nullptr) return;
    const int rc = mosquitto_publish(b.mosq, nullptr, topic, static_cast<int>(std::strlen(payload)),
                                     payload, QOS, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        std::fprintf(stderr, "cannot publish on %s: %s\n", topic, mosquitto_strerror(rc));
}

void publishState(Bridge& b) {
    char* json = stateJson(b.state, b.setup.rules, b.lastSend, b.changedBy);
    publish(b, b.stateTopic, json);
    freeJson(json);
}

void publishDiscovery(Bridge& b) {
    const DeviceNames names{b.setup.unitId, b.setup.mqtt->unitName, b.setup.mqtt->baseTopic,
                            IRBEAM_VERSION, b.receiver.fd >= 0};
    char* json = discoveryJson(b.state, b.setup.rules, names);
    publish(b, b.discoveryTopic, json);
    freeJson(json);
    if (b.connected) b.discoveredFahr = b.state.setting[S_FAHR];
}

void publishAll(Bridge& b) {
    publishDiscovery(b);
    publish(b, b.availability, "online");
    publishState(b);
}

// The settings as stored, without creating or resetting anything: a missing
// file reads as its default. `complete` (when asked) says whether every file
// that a reset makes is there.
bool readState(const char* dir, UnitState& state, Error& error, bool* complete = nullptr) {
    SettingStore store = settingStoreOn(dir);
    bool good = storeBegin(store, error);
    // A missing directory is no state at all: what irbeam would say of it
    // comes from the reset that irbeam would try, which cannot create
    // anything where there is no directory.
    if (good && store.dirFd < 0) good = storeResetMissing(store, error);
    defaultSettings(state.setting);
    if (complete != nullptr) *complete = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        bool present = false;
        good = storeReadIfPresent(store, settingTable[i].name, state.setting[i], present, error);
        if (complete != nullptr && i < RESET_COUNT && !present) *complete = false;
    }
    storeEnd(store);
    return good;
}

bool sendSignal(Bridge& b, const IrSignal& signal, Error& error) {
    if (b.transmitter.kind == TRANSMITTER_CLOSED) {
        if (!transmitterOpen(b.transmitter, b.setup.transmitter, error)) {
            transmitterClose(b.transmitter);
            return false;
        }
        if (b.transmitter.warning[0] != '\0') std::fputs(b.transmitter.warning, stderr);
    }
    if (transmitterSend(b.transmitter, signal, error)) return true;
    // The next send opens afresh: a device unplugged and back works again.
    transmitterClose(b.transmitter);
    return false;
}

// Reads the stored state as irbeam's run does (a missing file resets them
// all) into `state`, and which of the two kept only once set are there.
bool readForEdit(SettingStore& store, UnitState& state, bool* present, Error& error) {
    defaultSettings(state.setting);
    bool good = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        const char* name = settingTable[i].name;
        present[i] = true;
        good = i < RESET_COUNT
                   ? storeRead(store, name, state.setting[i], error)
                   : storeReadIfPresent(store, name, state.setting[i], present[i], error);
    }
    return good;
}

// Writes what differs from `before`, and the power, and the fan when
// `fanKnown`, where their files are still missing; then commits.
bool writeEdited(SettingStore& store, const UnitState& before, const UnitState& state,
                 const bool* present, bool fanKnown, Error& error) {
    bool good = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        const bool wanted = state.setting[i] != before.setting[i] ||
                            (!present[i] && (i == S_POWER || (i == S_FAN && fanKnown)));
        if (wanted) good = storeWrite(store, settingTable[i].name, state.setting[i], error);
    }
    return good && storeCommit(store, error);
}

// Applies the change to the stored state and writes it, then sends the
// frame of the whole state while the store is still locked.
bool changeAndSend(Bridge& b, const Change& change, UnitState& state, uint8_t* frame,
                   Error& error) {
    SettingStore store = settingStoreOn(b.setup.settingsDir);
    bool present[SETTING_COUNT] = {};
    bool good = storeBegin(store, error) && readForEdit(store, state, present, error);
    const UnitState before = state;
    if (good) applyChange(change, state);
    good = good && writeEdited(store, before, state, present, change.set[F_FAN_MODE], error);
    if (good) {
        frameOfState(state, b.setup.rules, frame);
        const int count = durationsOfState(state, b.setup.rules, b.durations);
        b.sentAt = nowMs();
        good = sendSignal(b, {IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, b.durations, count}, error);
    }
    storeEnd(store);
    return good;
}

// Takes a received frame into the stored state, through the same lock.
bool storeFrame(Bridge& b, const uint8_t* frame, UnitState& state, Error& error) {
    SettingStore store = settingStoreOn(b.setup.settingsDir);
    bool present[SETTING_COUNT] = {};
    bool good = storeBegin(store, error) && readForEdit(store, state, present, error);
    const UnitState before = state;
    if (good) applyFrame(frame, b.setup.rules, state);
    good = good && writeEdited(store, before, state, present, true, error);
    storeEnd(store);
    return good;
}

long long airTimeMs(const int32_t* durations, int count) {
    long long us = 0;
    for (int i = 0; i < count; ++i) us += durations[i];
    return (us + 999) / 1000;
}

void logSent(const Bridge& b, const char* what) {
    char name[LIRC_CHOICE_SIZE + 32];
    transmitterName(b.transmitter, name, sizeof name);
    std::fprintf(stderr, "sent %s through %s\n", what, name);
}

void sendPending(Bridge& b) {
    const Change change = b.pending;
    b.pending = noChange();
    b.window = noCommandWaiting();
    UnitState next;
    uint8_t frame[GREE_FRAME_BYTES];
    Error error;
    bool confirming = false;
    if (changeAndSend(b, change, next, frame, error)) {
        char text[FRAME_HEX_SIZE];
        frameHex(frame, text);
        logSent(b, text);
        std::snprintf(b.lastSend, sizeof b.lastSend, "%s", SENT);
        // With a receiver the state waits for the echo, or for its window
        // to pass.
        confirming = b.receiver.fd >= 0;
        if (confirming) echoExpect(b.echo, frame, b.sentAt, airTimeMs(b.durations, GREE_DURATIONS));
    } else {
        oneLine(error.text);
        std::fprintf(stderr, "not sent: %s\n", error.text);
        if (b.transmitter.skipped[0] != '\0') std::fputs(b.transmitter.skipped, stderr);
        std::snprintf(b.lastSend, sizeof b.lastSend, "failed: %s", error.text);
        // What the files hold now, whatever the failure left.
        if (!readState(b.setup.settingsDir, next, error)) next = b.state;
    }
    b.state = next;
    b.changedBy = CHANGED_BY_MQTT;
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    if (!confirming) publishState(b);
}

void confirmSend(Bridge& b, const char* verdict) {
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", verdict);
    publishState(b);
}

// A remote's frame: the settings follow it, and the state says so.
void takeRemoteFrame(Bridge& b, const uint8_t* frame, const char* hex) {
    UnitState next;
    Error error;
    if (!storeFrame(b, frame, next, error)) {
        oneLine(error.text);
        std::fprintf(stderr, "received %s, not stored: %s\n", hex, error.text);
        return;
    }
    std::fprintf(stderr, "received %s from a remote\n", hex);
    b.state = next;
    b.changedBy = CHANGED_BY_REMOTE;
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    publishState(b);
}

void takeCapture(Bridge& b, const int32_t* durations, int count) {
    uint8_t frame[GREE_FRAME_BYTES] = {};
    const CaptureVerdict verdict = frameInCapture(durations, count, frame);
    if (verdict == CAPTURE_FRAME) {
        const EchoVerdict echo = echoOf(b.echo, frame, nowMs());
        if (echo == ECHO_CONFIRMS) confirmSend(b, SENT_AND_SEEN);
        if (echo != NOT_ECHO) return;
    }
    if (receivedJson(durations, count, b.received, sizeof b.received))
        publish(b, b.receivedTopic, b.received, false);
    char hex[FRAME_HEX_SIZE] = "";
    if (verdict != CAPTURE_NO_FRAME) frameHex(frame, hex);
    switch (verdict) {
    case CAPTURE_FRAME: takeRemoteFrame(b, frame, hex); break;
    case CAPTURE_WRONG_CHECK:
        std::fprintf(stderr, "received %s: wrong check nibble, ignored\n", hex);
        break;
    case CAPTURE_NO_FRAME:
        std::fprintf(stderr, "received %d durations: no frame of this unit's\n", count);
        break;
    }
}

void readReceiver(Bridge& b) {
    uint32_t samples[SAMPLES_PER_READ];
    Error error;
    int n;
    while ((n = receiverRead(b.receiver, samples, SAMPLES_PER_READ, error)) > 0) {
        for (int i = 0; i < n; ++i)
            if (captureSample(b.capture, samples[i]))
                takeCapture(b, b.capture.durations, b.capture.count);
        if (n < SAMPLES_PER_READ) break;
    }
    if (n < 0) {
        oneLine(error.text);
        std::fprintf(stderr, "%s; going on without the receiver\n", error.text);
        receiverClose(b.receiver);
        if (echoForget(b.echo)) confirmSend(b, SENT);
    }
    const bool underWay = b.capture.count > 0 && !b.capture.handed;
    b.captureIdleAt = underWay ? nowMs() + b.receiver.timeoutUs / 1000 + CAPTURE_IDLE_MS : 0;
}

// A refusal's line, at most one a second for each topic; the topic and the
// reason (which may quote the payload) as outside text.
void logRefusal(Bridge& b, const char* topic, const char* reason) {
    if (!refusalToLog(b.refusals, topic, nowMs())) return;
    char shownTopic[LOG_TEXT_SIZE], shownReason[LOG_TEXT_SIZE];
    std::fprintf(stderr, "refused %s: %s\n", logText(topic, shownTopic),
                 logText(reason, shownReason));
}

void logRefusalCounts(Bridge& b, long long now) {
    char topic[REFUSAL_TOPIC_SIZE], shown[LOG_TEXT_SIZE];
    long left;
    while (refusalCountEnded(b.refusals, now, topic, sizeof topic, left))
        std::fprintf(stderr, "refused %ld more on %s in the last second\n", left,
                     topic[0] != '\0' ? logText(topic, shown) : "other topics");
}

void sendEmitterCommand(Bridge& b, const char* payload, size_t length) {
    EmitterCommand command;
    char reason[REASON_SIZE];
    if (!parseEmitterCommand(payload, length, command, b.durations, reason)) {
        logRefusal(b, b.irTopic, reason);
        return;
    }
    const IrSignal signal{command.carrierHz, IRBEAM_DUTY_PERCENT, b.durations, command.count};
    for (int32_t i = 0; i <= command.repeatCount; ++i) {
        Error error;
        if (!sendSignal(b, signal, error)) {
            oneLine(error.text);
            logRefusal(b, b.irTopic, error.text);
            return;
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "%d timings at %d Hz %d times", command.count,
                  command.carrierHz, command.repeatCount + 1);
    logSent(b, what);
}

void takeCommand(Bridge& b, const char* topic, const char* payload, size_t length) {
    Change change = b.pending;
    char reason[REASON_SIZE];
    bool good;
    if (length > COMMAND_PAYLOAD_LIMIT) {
        good = false;
        std::snprintf(reason, sizeof reason, "payload over %zu bytes", COMMAND_PAYLOAD_LIMIT);
    } else if (std::strcmp(topic, b.setTopic) == 0) {
        good = parseCommandObject(payload, length, b.state, b.setup.rules, change, reason);
    } else {
        const CommandField field = fieldNamed(topic + b.setPrefixLength);
        good =
            field != FIELD_COUNT
                ? parseFieldPayload(field, payload, length, b.state, b.setup.rules, change, reason)
                : (std::snprintf(reason, sizeof reason, "not a field that can be set"), false);
    }
    if (!good) {
        logRefusal(b, topic, reason);
        // Home Assistant's card goes back to what the unit really has, once
        // for a burst of refusals.
        windowAdd(b.republish, nowMs());
        return;
    }
    b.pending = change;
    windowAdd(b.window, nowMs());
}

void onMessage(mosquitto*, void* data, const mosquitto_message* message) {
    Bridge& b = *static_cast<Bridge*>(data);
    const char* topic = message->topic;
    const auto* payload = static_cast<const char*>(message->payload);
    const auto length = static_cast<size_t>(message->payloadlen);
    if (std::strcmp(topic, b.birthTopic) == 0) {
        if (length == 6 && std::memcmp(payload, "online", 6) == 0) b.republishAt = nowMs();
        return;
    }
    if (message->retain) {
        // Left on the broker by someone, from some time ago: never replayed.
        char shown[LOG_TEXT_SIZE];
        std::fprintf(stderr, "ignored a retained command on %s\n", logText(topic, shown));
        return;
    }
    if (std::strcmp(topic, b.irTopic) == 0) {
        sendEmitterCommand(b, payload, length);
        return;
    }
    takeCommand(b, topic, payload, length);
}

void scheduleReconnect(Bridge& b) {
    b.connected = false;
    b.connectingSince = 0;
    if (b.reconnectAt != 0) return;
    b.reconnectAt = nowMs() + b.backoff;
    b.backoff = doubled(b.backoff);
}

void onConnect(mosquitto* mosq, void* data, int rc) {
    Bridge& b = *static_cast<Bridge*>(data);
    if (rc != 0) {
        std::fprintf(stderr, "broker %s refused the connection: %s\n", b.setup.mqtt->host,
                     mosquitto_connack_string(rc));
        return;  // the library drops the connection; onDisconnect follows
    }
    std::fprintf(stderr, "connected to %s port %u\n", b.setup.mqtt->host,
                 static_cast<unsigned>(b.setup.port));
    b.connected = true;
    b.connectingSince = 0;
    b.backoff = FIRST_BACKOFF_MS;
    char sets[TOPIC_SIZE + 2];
    std::snprintf(sets, sizeof sets, "%s/+", b.setTopic);
    const char* topics[] = {b.setTopic, sets, b.irTopic, b.birthTopic};
    for (const char* t : topics) {
        const int s = mosquitto_subscribe(mosq, nullptr, t, QOS);
        if (s != MOSQ_ERR_SUCCESS)
            std::fprintf(stderr, "cannot subscribe to %s: %s\n", t, mosquitto_strerror(s));
    }
    publishAll(b);
}

void onDisconnect(mosquitto*, void* data, int rc) {
    Bridge& b = *static_cast<Bridge*>(data);
    if (b.connected && rc != 0) std::fprintf(stderr, "connection to the broker lost\n");
    scheduleReconnect(b);
}

void onLog(mosquitto*, void*, int level, const char* text) {
    // The library's own words for TLS and socket failures.
    char shown[LOG_TEXT_SIZE];
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        std::fprintf(stderr, "mqtt: %s\n", logText(text, shown));
}

void connectNow(Bridge& b) {
    b.reconnectAt = 0;
    const MqttConfig& m = *b.setup.mqtt;
    const int rc = b.everConnecting
                       ? mosquitto_reconnect_async(b.mosq)
                       : mosquitto_connect_async(b.mosq, m.host, b.setup.port, b.setup.keepalive);
    b.everConnecting = true;
    if (rc == MOSQ_ERR_SUCCESS) {
        b.connectingSince = nowMs();
        return;
    }
    std::fprintf(stderr, "cannot connect to %s port %u: %s\n", m.host,
                 static_cast<unsigned>(b.setup.port),
                 rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    scheduleReconnect(b);
}

bool setUpTopics(Bridge& b) {
    const MqttConfig& m = *b.setup.mqtt;
    const int n = std::snprintf(b.base, sizeof b.base, "%s/%s", m.baseTopic, b.setup.unitId);
    std::snprintf(b.availability, sizeof b.availability, "%s/availability", b.base);
    std::snprintf(b.stateTopic, sizeof b.stateTopic, "%s/state", b.base);
    std::snprintf(b.setTopic, sizeof b.setTopic, "%s/set", b.base);
    std::snprintf(b.irTopic, sizeof b.irTopic, "%s/ir/send", b.base);
    std::snprintf(b.receivedTopic, sizeof b.receivedTopic, "%s/ir/received", b.base);
    std::snprintf(b.birthTopic, sizeof b.birthTopic, "%s/status", m.discoveryPrefix);
    std::snprintf(b.discoveryTopic, sizeof b.discoveryTopic, "%s/device/%s/config",
                  m.discoveryPrefix, b.setup.unitId);
    b.setPrefixLength = std::strlen(b.setTopic) + 1;
    return n > 0 && static_cast<size_t>(n) < sizeof b.base;
}

bool setUpClient(Bridge& b) {
    const BridgeSetup& s = b.setup;
    const MqttConfig& m = *s.mqtt;
    b.mosq = mosquitto_new(s.clientId, true, &b);
    if (b.mosq == nullptr) {
        std::fprintf(stderr, "cannot set up the MQTT client: %s\n", std::strerror(errno));
        return false;
    }
    mosquitto_connect_callback_set(b.mosq, onConnect);
    mosquitto_disconnect_callback_set(b.mosq, onDisconnect);
    mosquitto_message_callback_set(b.mosq, onMessage);
    mosquitto_log_callback_set(b.mosq, onLog);
    int rc = mosquitto_will_set(b.mosq, b.availability, 7, "offline", QOS, true);
    if (rc == MOSQ_ERR_SUCCESS && m.username[0] != '\0')
        rc = mosquitto_username_pw_set(b.mosq, m.username, s.password);
    if (rc == MOSQ_ERR_SUCCESS && s.tls) {
        if (m.caFile[0] == '\0') rc = mosquitto_int_option(b.mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc == MOSQ_ERR_SUCCESS && (m.caFile[0] != '\0' || m.certFile[0] != '\0'))
            rc = mosquitto_tls_set(b.mosq, m.caFile[0] != '\0' ? m.caFile : nullptr,
                                   m.caFile[0] != '\0' ? nullptr : "/etc/ssl/certs",
                                   m.certFile[0] != '\0' ? m.certFile : nullptr,
                                   m.keyFile[0] != '\0' ? m.keyFile : nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot set up the MQTT client: %s\n", mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void readSocket(Bridge& b) {
    // Each call reads one packet; TLS may hold more than poll() can see, so
    // read on until the socket has nothing left.
    for (int i = 0; i < READS_PER_WAKE && mosquitto_socket(b.mosq) >= 0; ++i) {
        errno = 0;
        const int rc = mosquitto_loop_read(b.mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (rc != MOSQ_ERR_CONN_LOST && rc != MOSQ_ERR_NO_CONN)
                std::fprintf(stderr, "broker connection: %s\n",
                             rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
            scheduleReconnect(b);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    }
}

constexpr uint32_t WATCHED = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                             IN_DELETE_SELF | IN_MOVE_SELF;

void watchSettings(Bridge& b) {
    b.watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (b.watchFd < 0 || inotify_add_watch(b.watchFd, b.setup.settingsDir, WATCHED) < 0)
        std::fprintf(stderr, "cannot watch %s: %s; changes made there show at the next command\n",
                     b.setup.settingsDir, std::strerror(errno));
}

// The directory removed or moved away: no state of defaults, but the truth
// that there are no settings, until it is back.
void directoryLost(Bridge& b) {
    if (b.directoryGone) return;
    b.directoryGone = true;
    b.watchAt = 0;
    b.directoryBackoff = FIRST_BACKOFF_MS;
    b.directoryRetryAt = nowMs() + b.directoryBackoff;
    std::fprintf(stderr, "the settings directory %s is gone; waiting for it to come back\n",
                 b.setup.settingsDir);
    std::snprintf(b.lastSendBeforeGone, sizeof b.lastSendBeforeGone, "%s", b.lastSend);
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", DIRECTORY_GONE);
    publishState(b);
}

void drainWatch(Bridge& b) {
    alignas(inotify_event) char events[4096];
    ssize_t n;
    bool lost = false;
    while ((n = read(b.watchFd, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            lost |= (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    if (lost) {
        directoryLost(b);
        return;
    }
    if (!b.directoryGone && b.watchAt == 0) b.watchAt = nowMs() + WATCH_SETTLE_MS;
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
        std::fprintf(stderr, "cannot read the settings: %s\n", error.text);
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
    }
    if (b.discoveredFahr != b.state.setting[S_FAHR]) publishDiscovery(b);
    publishState(b);
}

// Watches the directory again once it is there: then says what it holds.
void retryDirectory(Bridge& b) {
    b.directoryRetryAt = 0;
    if (inotify_add_watch(b.watchFd, b.setup.settingsDir, WATCHED) < 0) {
        b.directoryBackoff = doubled(b.directoryBackoff);
        b.directoryRetryAt = nowMs() + b.directoryBackoff;
        return;
    }
    b.directoryGone = false;
    std::fprintf(stderr, "the settings directory %s is back\n", b.setup.settingsDir);
    std::snprintf(b.lastSend, sizeof b.lastSend, "%s", b.lastSendBeforeGone);
    showSettings(b, true);
}

void checkSettings(Bridge& b) {
    b.watchAt = 0;
    if (!b.directoryGone) showSettings(b, false);
}

int pollTimeout(const Bridge& b, long long now) {
    long long due = earliest(earliest(earliest(windowDue(b.window), b.watchAt), b.reconnectAt),
                             earliest(b.miscAt, b.republishAt));
    due = earliest(earliest(due, echoDue(b.echo)), b.captureIdleAt);
    due = earliest(earliest(due, windowDue(b.republish)), refusalCountDue(b.refusals));
    due = earliest(due, b.directoryRetryAt);
    if (b.connectingSince != 0) due = earliest(due, b.connectingSince + b.setup.keepalive * 1000LL);
    if (b.watchdog != 0) due = earliest(due, b.alivePing + b.watchdog / 2);
    if (due == 0) return -1;
    return due <= now ? 0 : static_cast<int>(due - now);
}

void runTimers(Bridge& b) {
    const long long now = nowMs();
    // Any wake-up a quarter of the interval after the last ping pings again,
    // so that an idle bridge wakes for the keep-alive alone when the
    // watchdog's interval is long enough.
    if (b.watchdog != 0 && now - b.alivePing >= b.watchdog / 4) {
        notify("WATCHDOG=1");
        b.alivePing = now;
    }
    const long long due = windowDue(b.window);
    if (due != 0 && due <= now) sendPending(b);
    if (b.watchAt != 0 && b.watchAt <= now) checkSettings(b);
    if (b.directoryRetryAt != 0 && b.directoryRetryAt <= now) retryDirectory(b);
    const long long republishDue = windowDue(b.republish);
    if (republishDue != 0 && republishDue <= now) {
        b.republish = noCommandWaiting();
        publishState(b);
    }
    logRefusalCounts(b, now);
    if (b.connectingSince != 0 && b.connectingSince + b.setup.keepalive * 1000LL <= now) {
        // The connection was taken and never answered: a broker that hangs,
        // or something else on its port.
        std::fprintf(stderr, "no answer from the broker at %s:%u\n", b.setup.mqtt->host,
                     static_cast<unsigned>(b.setup.port));
        mosquitto_disconnect(b.mosq);
        scheduleReconnect(b);
    }
    if (b.captureIdleAt != 0 && b.captureIdleAt <= now) {
        b.captureIdleAt = 0;
        if (captureEnd(b.capture)) takeCapture(b, b.capture.durations, b.capture.count);
    }
    if (echoMissed(b.echo, now)) {
        std::fprintf(stderr,
                     "the receiver did not see the frame: the LED may be dead or "
                     "blocked\n");
        confirmSend(b, SENT_NOT_SEEN);
    }
    if (b.republishAt != 0 && b.republishAt <= now) {
        b.republishAt = 0;
        publishAll(b);
    }
    if (b.reconnectAt != 0 && b.reconnectAt <= now) connectNow(b);
    if (b.miscAt != 0 && b.miscAt <= now && mosquitto_socket(b.mosq) >= 0) {
        // The keep-alive, and nothing else, wakes an idle bridge: a second
        // beyond the interval, so that the library's whole-second clock
        // sees it as due.
        const int rc = mosquitto_loop_misc(b.mosq);
        if (rc != MOSQ_ERR_SUCCESS) scheduleReconnect(b);
    }
    if (mosquitto_socket(b.mosq) < 0 && b.reconnectAt == 0) scheduleReconnect(b);
    b.miscAt = mosquitto_socket(b.mosq) >= 0 ? nowMs() + (b.setup.keepalive + 1) * 1000LL : 0;
}

// Sends what is still waiting, says "offline" and leaves the broker.
void stop(Bridge& b) {
    notify("STOPPING=1");
    if (windowDue(b.window) != 0) sendPending(b);
    // No waiting for an echo now: the state goes out as sent.
    if (echoForget(b.echo)) confirmSend(b, SENT);
    publish(b, b.availability, "offline");
    const long long until = nowMs() + STOP_FLUSH_MS;
    while (b.connected && mosquitto_want_write(b.mosq) && nowMs() < until) {
        pollfd p{mosquitto_socket(b.mosq), POLLOUT, 0};
        if (poll(&p, 1, 100) > 0 && mosquitto_loop_write(b.mosq, 1) != MOSQ_ERR_SUCCESS) break;
    }
    if (b.connected) mosquitto_disconnect(b.mosq);
    mosquitto_loop_write(b.mosq, 1);
}

int loop(Bridge& b, int signalFd) {
    for (;;) {
        const int sock = mosquitto_socket(b.mosq);
        // A descriptor of -1 (no watch, no receiver, no socket) is passed over.
        pollfd fds[4] = {
            {signalFd, POLLIN, 0},
            {b.watchFd, POLLIN, 0},
            {b.receiver.fd, POLLIN, 0},
            {sock, static_cast<short>(POLLIN | (mosquitto_want_write(b.mosq) ? POLLOUT : 0)), 0}};
        const int ready = poll(fds, 4, pollTimeout(b, nowMs()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            if (read(signalFd, &info, sizeof info) == sizeof info) {
                // What the broker delivered before the signal is still
                // taken, and sent by the stop.
                if (sock >= 0) readSocket(b);
                stop(b);
                return 0;
            }
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) drainWatch(b);
        if (ready > 0 && (fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0) readReceiver(b);
        if (ready > 0 && sock >= 0) {
            if ((fds[3].revents & (POLLIN | POLLERR | POLLHUP)) != 0) readSocket(b);
            if ((fds[3].revents & POLLOUT) != 0 && mosquitto_socket(b.mosq) >= 0 &&
                mosquitto_loop_write(b.mosq, 1) != MOSQ_ERR_SUCCESS)
                scheduleReconnect(b);
        }
        runTimers(b);
    }
}

}  // namespace

sigset_t bridgeStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    return stops;
}

int runBridge(const BridgeSetup& setup) {
    mosquitto_lib_init();
    Bridge b(setup);
    Error error;
    int status = 1;
    const sigset_t stops = bridgeStopSignals();
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (!setUpTopics(b)) {
        std::fprintf(stderr, "base_topic and unit_id make too long a topic\n");
    } else if (!readState(setup.settingsDir, b.state, error)) {
        printError(error);
    } else if (!receiverOpen(b.receiver, setup.receiver, error)) {
        printError(error);
    } else if (signalFd >= 0 && setUpClient(b)) {
        if (b.receiver.warning[0] != '\0') std::fputs(b.receiver.warning, stderr);
        if (b.receiver.fd >= 0) std::fprintf(stderr, "receiving through %s\n", b.receiver.path);
        captureStart(b.capture, b.receiver.timeoutUs);
        watchSettings(b);
        b.watchdog = watchdogMs();
        b.alivePing = nowMs();
        // Ready once the settings are read and the client is set up: a
        // broker that is not there yet is the loop's to wait for.
        notify("READY=1");
        connectNow(b);
        b.miscAt = nowMs() + (b.setup.keepalive + 1) * 1000LL;
        status = loop(b, signalFd);
    }
    transmitterClose(b.transmitter);
    receiverClose(b.receiver);
    if (b.watchFd >= 0) close(b.watchFd);
    if (signalFd >= 0) close(signalFd);
    if (b.mosq != nullptr) mosquitto_destroy(b.mosq);
    mosquitto_lib_cleanup();
    return status;
}
