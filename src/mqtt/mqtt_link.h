// A program's connection to its broker, on libmosquitto without its
// threads: the client and its TLS, connecting and reconnecting with the
// back-off, the keep-alive, publishing and the acknowledgements that a clean
// end waits for. The loop gives it the socket's events on every pass and
// asks when it must be woken. libmosquitto looks the broker's name up inside
// its connect, so each connect runs on a thread of its own, and the loop
// goes on meanwhile: a DNS that is slow or gone holds nothing else.
#ifndef IRBEAM_MQTT_LINK_H
#define IRBEAM_MQTT_LINK_H

#include <mosquitto.h>
#include <pthread.h>

#include <cstdint>

#include "backoff.h"
#include "config_file.h"
#include "mosquitto_api.h"

struct LinkSetup {
    const MqttConfig* mqtt;
    const char* password;  // null: none
    const char* clientId;
    const char* unitId;
    bool tls;
    uint16_t port;
    int keepalive;          // seconds
    const char* willTopic;  // "offline", retained, when the link is lost; null: no will
    bool quiet = false;     // no lines for what went well (a command-line run)
};

// What the link tells its owner, from inside libmosquitto's calls: these
// never block.
struct LinkEvents {
    void* context;
    void (*connected)(void* context);
    void (*message)(void* context, const mosquitto_message* message);
    // The broker acknowledged a publish; `refusal` is its reason for not
    // taking it (MQTT 5), null when it took it. Null: not told.
    void (*published)(void* context, int id, const char* refusal);
};

constexpr int LINK_AWAITED_MOST = 4;

struct MqttLink {
    MosquittoApi api;  // loaded by linkOpen
    bool loaded;
    LinkSetup setup;
    LinkEvents events;
    mosquitto* mosq;
    bool connected;
    bool everConnecting;
    bool closing;
    long long reconnectAt;      // ms; 0: none due
    long long connectingSince;  // a connection made that the broker has not answered yet
    bool attemptFailed;         // that connection was refused or reset: its socket is not polled
    bool mqtt5;                 // MQTT 5, until the broker refuses it for 3.1.1
    bool takenOver;             // the broker gave the session to another client
    bool againAtOnce;           // connect again now, in 3.1.1
    Backoff backoff;
    uint32_t random;
    // When the link last read and wrote, as the library counts them for its
    // keep-alive; and when the keep-alive was last due.
    long long lastIn, lastOut;
    int awaited[LINK_AWAITED_MOST];  // publishes whose acknowledgement is awaited
    int awaitedCount;
    // A connect under way on its thread: the loop polls `connectDone`, and
    // touches nothing of the client until the thread has ended.
    int connectDone;  // an eventfd, -1 when no connect runs
    pthread_t connector;
    int connectRc, connectErrno;
};

// Sets up the client; false with a log line when it cannot be.
bool linkOpen(MqttLink& link, const LinkSetup& setup, const LinkEvents& events, uint32_t seed);

void linkConnect(MqttLink& link, long long nowMs);

// The socket and the events poll() is to wait for on it (-1: none); while a
// connect runs on its thread, the descriptor that tells its end.
int linkSocket(const MqttLink& link);
short linkPollEvents(const MqttLink& link);

// Reads and writes as the socket's `revents` allow, then keeps the
// keep-alive and the reconnect: to be called on every pass of the loop.
void linkPass(MqttLink& link, short revents, long long nowMs);

// When the link must be woken next, or 0.
long long linkDue(const MqttLink& link);

// Publishes at QoS 1 when connected: the message's id, or -1 (logged). With
// `awaited`, the end waits for its acknowledgement.
int linkPublish(MqttLink& link, const char* topic, const char* payload, bool retain,
                bool awaited = false);

void linkSubscribe(MqttLink& link, const char* topic, int qos);

// True while publishes that the end waits for are unacknowledged.
bool linkAwaiting(const MqttLink& link);

// The bridge is ending: no connection is made again.
void linkStopping(MqttLink& link);

// Leaves the broker with a DISCONNECT, written out before it returns (for
// at most `limitMs`). A connect under way is waited for.
void linkClose(MqttLink& link, long long limitMs);

void linkDestroy(MqttLink& link);

#endif
