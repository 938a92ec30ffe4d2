#include "mqtt_link.h"

#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "elapsed.h"
#include "log_line.h"
#include "log_text.h"

namespace {

constexpr int QOS = 1;
// How long the end waits for a connect under way on its thread.
constexpr time_t CONNECT_END_WAIT_S = 1;
constexpr int READS_PER_PASS = 100;
// The library counts the keep-alive in whole seconds: a second beyond the
// interval, it is surely due.
constexpr long long KEEPALIVE_ROUNDING_MS = 1000;
// The system's certificate store, which the library also needs named to
// connect again after a disconnect.
constexpr const char SYSTEM_CA_DIR[] = "/etc/ssl/certs";

const char* errorText(const MqttLink& link, int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : link.api.strerror(rc);
}

void scheduleReconnect(MqttLink& link, long long now) {
    link.connected = false;
    link.connectingSince = 0;
    if (link.closing || link.reconnectAt != 0) return;
    backoffLost(link.backoff, now);
    if (link.againAtOnce)
        link.reconnectAt = now;
    else if (link.takenOver)
        link.reconnectAt = now + TAKEOVER_WAIT_MS;
    else
        link.reconnectAt = now + backoffWait(link.backoff, nextRandom(link.random));
    link.againAtOnce = link.takenOver = false;
    link.awaitedCount = 0;
}

// The broker's words for a refusal, in the protocol's own numbers.
const char* refusalText(const MqttLink& link, int rc) {
    return link.mqtt5 ? link.api.reason_string(rc) : link.api.connack_string(rc);
}

void onConnect(mosquitto* mosq, void* data, int rc) {
    MqttLink& link = *static_cast<MqttLink*>(data);
    const MqttConfig& m = *link.setup.mqtt;
    if (rc != 0) {
        // A broker of MQTT 3.1.1 alone answers MQTT 5 in its own numbers.
        if (link.mqtt5 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                           rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            if (!link.setup.quiet)
                logLine(PRIORITY_INFO, "broker %s takes MQTT 3.1.1 only: connecting with it\n",
                        m.host);
            link.mqtt5 = false;
            link.againAtOnce = true;
            link.api.int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            return;
        }
        logLine(PRIORITY_ERROR, "broker %s refused the connection: %s\n", m.host,
                refusalText(link, rc));
        return;  // the library drops the connection; onDisconnect follows
    }
    if (!link.setup.quiet)
        logLine(PRIORITY_INFO, "connected to %s port %u\n", m.host,
                static_cast<unsigned>(link.setup.port));
    link.connected = true;
    link.connectingSince = 0;
    const long long now = monotonicMs();
    backoffConnected(link.backoff, now);
    link.lastIn = now;
    link.events.connected(link.events.context);
}

void logCannotConnect(const MqttLink& link, const char* why) {
    logLine(PRIORITY_WARNING, "cannot connect to %s port %u: %s\n", link.setup.mqtt->host,
            static_cast<unsigned>(link.setup.port), why);
}

void logNoAnswer(const MqttLink& link) {
    logLine(PRIORITY_WARNING, "no answer from the broker at %s:%u\n", link.setup.mqtt->host,
            static_cast<unsigned>(link.setup.port));
}

void onDisconnect(mosquitto*, void* data, int rc) {
    MqttLink& link = *static_cast<MqttLink*>(data);
    // Only MQTT 5 tells a takeover from a restart or a cut: the broker's
    // DISCONNECT says why, even where a write had already found the socket
    // closed and a reconnect was set for the usual wait.
    if (link.mqtt5 && rc == MQTT_RC_SESSION_TAKEN_OVER) {
        logLine(PRIORITY_WARNING,
                "another client connected with client id %s and took the session (a second "
                "bridge with unit_id %s?): connecting again in %lld minutes\n",
                link.setup.clientId, link.setup.unitId, TAKEOVER_WAIT_MS / 60000);
        link.takenOver = true;
        link.reconnectAt = 0;
    } else if (link.connected && rc != 0) {
        logLine(PRIORITY_WARNING, "connection to the broker lost\n");
    }
    // The library's keep-alive ran out before the broker answered the
    // connection: a broker that hangs, or something else on its port.
    if (link.connectingSince != 0 && rc == MOSQ_ERR_KEEPALIVE) logNoAnswer(link);
    scheduleReconnect(link, monotonicMs());
}

void onMessage(mosquitto*, void* data, const mosquitto_message* message) {
    MqttLink& link = *static_cast<MqttLink*>(data);
    link.events.message(link.events.context, message);
}

void onPublish(mosquitto*, void* data, int mid, int reason, const mosquitto_property*) {
    MqttLink& link = *static_cast<MqttLink*>(data);
    for (int i = 0; i < link.awaitedCount; ++i) {
        if (link.awaited[i] != mid) continue;
        link.awaited[i] = link.awaited[--link.awaitedCount];
        break;
    }
    if (link.events.published != nullptr)
        link.events.published(link.events.context, mid,
                              reason >= 0x80 ? link.api.reason_string(reason) : nullptr);
}

void onLog(mosquitto*, void*, int level, const char* text) {
    // The library's own words for TLS and socket failures.
    char shown[LOG_TEXT_SIZE];
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        logLine(PRIORITY_WARNING, "mqtt: %s\n", logText(text, shown));
}

int setUpTls(const MqttLink& link, mosquitto* mosq, const MqttConfig& m) {
    const bool ownCa = m.caFile[0] != '\0';
    int rc = MOSQ_ERR_SUCCESS;
    // The system's store: its default file and directory (which OpenSSL's
    // SSL_CERT_FILE and SSL_CERT_DIR may move), and the directory named as
    // well, without which the library refuses every reconnect.
    if (!ownCa) rc = link.api.int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = link.api.tls_set(mosq, ownCa ? m.caFile : nullptr, ownCa ? nullptr : SYSTEM_CA_DIR,
                              m.certFile[0] != '\0' ? m.certFile : nullptr,
                              m.keyFile[0] != '\0' ? m.keyFile : nullptr, nullptr);
    return rc;
}

void readSocket(MqttLink& link, long long now) {
    // Each call reads one packet; TLS may hold more than poll() can see, so
    // read on until the socket has nothing left.
    for (int i = 0; i < READS_PER_PASS && link.api.socket(link.mosq) >= 0; ++i) {
        errno = 0;
        const int rc = link.api.loop_read(link.mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (rc != MOSQ_ERR_CONN_LOST && rc != MOSQ_ERR_NO_CONN)
                logLine(PRIORITY_WARNING, "broker connection: %s\n", errorText(link, rc));
            scheduleReconnect(link, now);
            return;
        }
        link.lastIn = now;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    }
}

// A connection under way that the kernel refused or reset, or whose TLS
// handshake met a closed socket: libmosquitto may report such a handshake as
// fine and try it again on every call, so the loop judges the socket itself.
// A broker that answered before it closed (a refusal) is left for the
// library to read. Returns why the attempt failed, or nullptr.
const char* failedAttempt(const MqttLink& link, short revents) {
    if (link.connected || link.connectingSince == 0 || (revents & (POLLERR | POLLHUP)) == 0)
        return nullptr;
    const int fd = link.api.socket(link.mosq);
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return std::strerror(error);
    char byte;
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return nullptr;
    // The kernel's error already taken by the library: whether the socket
    // ever reached the broker is all that is left to tell.
    sockaddr_storage peer;
    socklen_t peerSize = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0
               ? "no connection was made"
               : "the broker closed the connection";
}

// The broker's socket, for the link's own reads and writes: none while a
// connect runs on its thread or after a failed attempt.
int brokerSocket(const MqttLink& link) {
    return link.connectDone >= 0 || link.attemptFailed ? -1 : link.api.socket(link.mosq);
}

void* connectOnThread(void* data) {
    MqttLink& link = *static_cast<MqttLink*>(data);
    const MqttConfig& m = *link.setup.mqtt;
    errno = 0;
    link.connectRc =
        link.everConnecting
            ? link.api.reconnect_async(link.mosq)
            : link.api.connect_async(link.mosq, m.host, link.setup.port, link.setup.keepalive);
    link.connectErrno = errno;
    const uint64_t one = 1;
    if (write(link.connectDone, &one, sizeof one) != sizeof one) {
        // An eventfd's count cannot overflow from one write.
    }
    return nullptr;
}

// The connect's thread has ended: what it did, as if done here.
void connectEnded(MqttLink& link, long long now) {
    pthread_join(link.connector, nullptr);
    close(link.connectDone);
    link.connectDone = -1;
    link.everConnecting = true;
    if (link.connectRc == MOSQ_ERR_SUCCESS) {
        link.connectingSince = now;
        link.lastIn = link.lastOut = now;
        return;
    }
    errno = link.connectErrno;
    logCannotConnect(link, errorText(link, link.connectRc));
    scheduleReconnect(link, now);
}

bool connectRunning(const MqttLink& link) { return link.connectDone >= 0; }

long long keepAliveDue(const MqttLink& link) {
    const long long last = link.lastIn < link.lastOut ? link.lastIn : link.lastOut;
    return last + link.setup.keepalive * 1000LL + KEEPALIVE_ROUNDING_MS;
}

}  // namespace

bool linkOpen(MqttLink& link, const LinkSetup& setup, const LinkEvents& events, uint32_t seed) {
    link = MqttLink{};
    link.connectDone = -1;
    link.setup = setup;
    link.events = events;
    link.backoff = firstBackoff();
    link.random = seed != 0 ? seed : 1;
    const MqttConfig& m = *setup.mqtt;
    Error error;
    if (!mosquittoLoad(link.api, error)) {
        oneLine(error.text);
        logLine(PRIORITY_ERROR, "cannot set up the MQTT client: %s\n", error.text);
        return false;
    }
    link.loaded = true;
    link.api.lib_init();
    link.mosq = link.api.create(setup.clientId, true, &link);
    if (link.mosq == nullptr) {
        logLine(PRIORITY_ERROR, "cannot set up the MQTT client: %s\n", std::strerror(errno));
        return false;
    }
    link.api.connect_callback_set(link.mosq, onConnect);
    link.api.disconnect_callback_set(link.mosq, onDisconnect);
    link.api.message_callback_set(link.mosq, onMessage);
    link.api.publish_v5_callback_set(link.mosq, onPublish);
    link.api.log_callback_set(link.mosq, onLog);
    link.mqtt5 = true;
    int rc = link.api.int_option(link.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // No limit of the bridge's own on messages in flight to it, as in 3.1.1:
    // the broker's holds (libmosquitto would ask for 20 in MQTT 5).
    if (rc == MOSQ_ERR_SUCCESS)
        rc = link.api.int_option(link.mosq, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
    // Every packet goes at once: a frame for a blaster must not wait for the
    // acknowledgement of the state before it (Nagle's 40 ms).
    if (rc == MOSQ_ERR_SUCCESS) rc = link.api.int_option(link.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (rc == MOSQ_ERR_SUCCESS && setup.willTopic != nullptr)
        rc = link.api.will_set(link.mosq, setup.willTopic, 7, "offline", QOS, true);
    if (rc == MOSQ_ERR_SUCCESS && m.username[0] != '\0')
        rc = link.api.username_pw_set(link.mosq, m.username, setup.password);
    if (rc == MOSQ_ERR_SUCCESS && setup.tls) rc = setUpTls(link, link.mosq, m);
    if (rc != MOSQ_ERR_SUCCESS) {
        logLine(PRIORITY_ERROR, "cannot set up the MQTT client: %s\n", link.api.strerror(rc));
        return false;
    }
    return true;
}

void linkConnect(MqttLink& link, long long nowMs) {
    if (connectRunning(link)) return;
    link.reconnectAt = 0;
    link.attemptFailed = false;
    link.connectDone = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_attr_t attr;
    int rc = link.connectDone < 0 ? errno : pthread_attr_init(&attr);
    if (rc == 0) {
        // A lookup and a connect need little stack.
        pthread_attr_setstacksize(&attr, 256 * 1024);
        rc = pthread_create(&link.connector, &attr, connectOnThread, &link);
        pthread_attr_destroy(&attr);
    }
    if (rc == 0) return;
    if (link.connectDone >= 0) close(link.connectDone);
    link.connectDone = -1;
    logCannotConnect(link, std::strerror(rc));
    scheduleReconnect(link, nowMs);
}

int linkSocket(const MqttLink& link) {
    return connectRunning(link) ? link.connectDone : brokerSocket(link);
}

short linkPollEvents(const MqttLink& link) {
    if (connectRunning(link)) return POLLIN;
    return static_cast<short>(POLLIN | (link.api.want_write(link.mosq) ? POLLOUT : 0));
}

void linkPass(MqttLink& link, short revents, long long nowMs) {
    if (connectRunning(link)) {
        uint64_t count = 0;
        if ((revents & POLLIN) == 0 || read(link.connectDone, &count, sizeof count) != sizeof count)
            return;
        connectEnded(link, nowMs);
        revents = 0;
    }
    if (brokerSocket(link) >= 0) {
        if (const char* why = failedAttempt(link, revents)) {
            logCannotConnect(link, why);
            link.attemptFailed = true;
            scheduleReconnect(link, nowMs);
        }
    }
    if (brokerSocket(link) >= 0 && (revents & (POLLIN | POLLERR | POLLHUP)) != 0)
        readSocket(link, nowMs);
    if (brokerSocket(link) >= 0 && (revents & POLLOUT) != 0) {
        if (link.api.loop_write(link.mosq, 1) != MOSQ_ERR_SUCCESS)
            scheduleReconnect(link, nowMs);
        else
            link.lastOut = nowMs;
    }
    // The library acts only when the keep-alive is due; once it is, it has
    // pinged (or given up on an unanswered ping) and counts afresh.
    if (brokerSocket(link) >= 0) {
        if (link.api.loop_misc(link.mosq) != MOSQ_ERR_SUCCESS) scheduleReconnect(link, nowMs);
        if (keepAliveDue(link) <= nowMs) link.lastIn = link.lastOut = nowMs;
    }
    if (link.connectingSince != 0 &&
        link.connectingSince + link.setup.keepalive * 1000LL <= nowMs) {
        logNoAnswer(link);
        link.api.disconnect(link.mosq);
        scheduleReconnect(link, nowMs);
    }
    if (link.reconnectAt != 0 && link.reconnectAt <= nowMs) linkConnect(link, nowMs);
    if (brokerSocket(link) < 0 && link.reconnectAt == 0) scheduleReconnect(link, nowMs);
}

long long linkDue(const MqttLink& link) {
    if (connectRunning(link)) return 0;  // its descriptor wakes the loop
    long long due = link.reconnectAt;
    if (link.connectingSince != 0)
        due = earliestDue(due, link.connectingSince + link.setup.keepalive * 1000LL);
    if (brokerSocket(link) >= 0) due = earliestDue(due, keepAliveDue(link));
    return due;
}

int linkPublish(MqttLink& link, const char* topic, const char* payload, bool retain, bool awaited) {
    if (!link.connected || payload == nullptr) return -1;
    int mid = 0;
    const int rc = link.api.publish(link.mosq, &mid, topic, static_cast<int>(std::strlen(payload)),
                                    payload, QOS, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        logLine(PRIORITY_ERROR, "cannot publish on %s: %s\n", topic, link.api.strerror(rc));
        return -1;
    }
    link.lastOut = monotonicMs();
    if (awaited && link.awaitedCount < LINK_AWAITED_MOST) link.awaited[link.awaitedCount++] = mid;
    return mid;
}

void linkSubscribe(MqttLink& link, const char* topic, int qos) {
    const int rc = link.api.subscribe(link.mosq, nullptr, topic, qos);
    if (rc != MOSQ_ERR_SUCCESS)
        logLine(PRIORITY_ERROR, "cannot subscribe to %s: %s\n", topic, link.api.strerror(rc));
}

bool linkAwaiting(const MqttLink& link) { return link.connected && link.awaitedCount > 0; }

void linkStopping(MqttLink& link) {
    link.closing = true;
    link.reconnectAt = 0;
}

void linkClose(MqttLink& link, long long limitMs) {
    link.closing = true;
    if (!link.connected) return;
    link.connected = false;
    // The library writes the DISCONNECT after whatever is still queued and
    // closes the socket once it is out.
    if (link.api.disconnect(link.mosq) != MOSQ_ERR_SUCCESS) return;
    const long long until = monotonicMs() + limitMs;
    while (brokerSocket(link) >= 0 && link.api.want_write(link.mosq) && monotonicMs() < until) {
        pollfd p{brokerSocket(link), POLLOUT, 0};
        if (poll(&p, 1, 100) > 0 && link.api.loop_write(link.mosq, 1) != MOSQ_ERR_SUCCESS) break;
    }
}

void linkDestroy(MqttLink& link) {
    if (connectRunning(link)) {
        // A lookup that hangs must not hold the end: the program is ending,
        // and a client its connect still uses is left to the exit.
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += CONNECT_END_WAIT_S;
        if (pthread_timedjoin_np(link.connector, nullptr, &until) != 0) {
            link.mosq = nullptr;
            return;
        }
        close(link.connectDone);
        link.connectDone = -1;
    }
    if (link.mosq != nullptr) link.api.destroy(link.mosq);
    link.mosq = nullptr;
    if (link.loaded) link.api.lib_cleanup();
    link.loaded = false;
}
