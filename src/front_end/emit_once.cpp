/*
 * Sends one signal through the chosen emitter and blocks until that has succeeded or failed. An
 * emitter on MQTT is started by the connected callback, once the run's own link is up; any other
 * is started directly, after a host lookup if it needs one. Callbacks and wait loop share one
 * Once, and the wait ends when its progress leaves EMIT_PENDING.
 */
#include "emit_once.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "elapsed.h"
#include "mqtt_access.h"
#include "mqtt_link.h"
#include "resolver.h"

namespace {

// How long a run waits for the broker to take its connection.
constexpr long long CONNECT_LIMIT_MS = 10000;
constexpr long long DISCONNECT_FLUSH_MS = 1000;

struct Once {
    MqttLink link;
    Emitter* emitter;
    const IrSignal* signal;
    bool started;
    EmitProgress progress;
    Error error;
};

int publishThrough(void* context, const char* topic, const char* payload, Error& error) {
    Once& o = *static_cast<Once*>(context);
    const int id = linkPublish(o.link, topic, payload, false);
    // linkPublish gives only a negative id on failure, so the reason for the user is written here.
    if (id < 0) failWith(error, "cannot publish on %s\n", topic);
    return id;
}

void connected(void* context) {
    Once& o = *static_cast<Once*>(context);
    // Stands before the test of started, so that a repeated connect subscribes again without
    // sending the signal twice.
    if (const char* topic = emitterAnswerTopic(*o.emitter)) linkSubscribe(o.link, topic, 0);
    if (o.started) return;
    // The broker takes the subscription before the publish that follows it
    // on one connection: the answer cannot pass it by.
    o.started = true;
    o.progress = emitterStart(*o.emitter, *o.signal, monotonicMs(), o.error);
}

void message(void* context, const mosquitto_message* m) {
    Once& o = *static_cast<Once*>(context);
    // A message that comes after the outcome is settled must not replace it.
    if (o.progress != EMIT_PENDING) return;
    o.progress = emitterMessage(*o.emitter, m->topic, static_cast<const char*>(m->payload),
                                static_cast<size_t>(m->payloadlen), m->retain, o.error);
}

void published(void* context, int id, const char* refusal) {
    Once& o = *static_cast<Once*>(context);
    if (o.progress == EMIT_PENDING) o.progress = emitterPublished(*o.emitter, id, refusal, o.error);
}

// Waits for the link and the emitter until the send ends.
void waitForSend(Once& o, bool mqtt, long long connectBy) {
    while (o.progress == EMIT_PENDING) {
        const long long now = monotonicMs();
        // The connection limit counts only until the emitter has started; from then on the
        // emitter's own timers bound the wait.
        if (mqtt && !o.started && now >= connectBy) {
            failWith(o.error, "cannot reach the broker at %s port %u\n", o.link.setup.mqtt->host,
                     static_cast<unsigned>(o.link.setup.port));
            o.progress = EMIT_FAILED;
            break;
        }
        long long due = earliestDue(emitterDue(*o.emitter), mqtt ? linkDue(o.link) : 0);
        if (mqtt && !o.started) due = earliestDue(due, connectBy);
        // poll skips an entry whose descriptor is negative, so without MQTT the emitter still
        // keeps index 1.
        pollfd fds[2] = {
            {mqtt ? linkSocket(o.link) : -1, mqtt ? linkPollEvents(o.link) : short{0}, 0},
            {emitterSocket(*o.emitter), POLLIN, 0}};
        // A due time of 0 means no deadline, so poll waits without limit; one already past polls
        // without waiting. With now at 1000 and due at 1250 the wait is 250 ms.
        const int timeout = due == 0 ? -1 : due <= now ? 0 : static_cast<int>(due - now);
        const int ready = poll(fds, 2, timeout);
        const long long after = monotonicMs();
        // Runs after a timeout too, with no events, so that the link's own due times are served. A
        // callback can settle progress meanwhile, hence the fresh test before each step below.
        if (mqtt) linkPass(o.link, ready > 0 ? fds[0].revents : 0, after);
        if (o.progress == EMIT_PENDING && ready > 0 && (fds[1].revents & POLLIN) != 0)
            o.progress = emitterReadable(*o.emitter, after, o.error);
        // Timers come after reading, so an answer that arrives right at the deadline is taken
        // before the deadline is judged.
        if (o.progress == EMIT_PENDING) o.progress = emitterTimers(*o.emitter, after, o.error);
    }
}

bool sendOverMqtt(Once& o, const OnceSetup& setup, Error& error) {
    MqttAccess access;
    if (!mqttAccess(*setup.mqtt, "irbeam", access, error)) return false;
    // Its own client id: a run must never take the bridge's session.
    char clientId[40];
    std::snprintf(clientId, sizeof clientId, "irbeam-run-%ld", static_cast<long>(getpid()));
    const LinkSetup link{setup.mqtt,  access.password,  clientId, "irbeam", access.tls,
                         access.port, access.keepalive, nullptr,  true};
    bool ok = linkOpen(o.link, link, {&o, connected, message, published}, 1);
    if (ok) {
        linkConnect(o.link, monotonicMs());
        waitForSend(o, true, monotonicMs() + CONNECT_LIMIT_MS);
        linkClose(o.link, DISCONNECT_FLUSH_MS);
        ok = o.progress == EMIT_DONE;
        if (!ok) error = o.error;
    } else {
        failWith(error, "cannot set up the MQTT client\n");
    }
    linkDestroy(o.link);
    // The link was set up with access.password, so access is forgotten only after the link is
    // destroyed.
    mqttAccessForget(access);
    return ok;
}

}  // namespace

bool emitOnce(Emitter& emitter, const OnceSetup& setup, const IrSignal& signal, Error& error) {
    Once o{};
    o.emitter = &emitter;
    o.signal = &signal;
    o.progress = EMIT_PENDING;
    emitterChoose(emitter, {setup.emitter, setup.local, {&o, publishThrough}});
    if (emitterOnMqtt(emitter)) return sendOverMqtt(o, setup, error);
    if (const char* host = emitterHostToResolve(emitter)) {
        sockaddr_in address;
        if (!resolveIpv4(host, setup.emitter->broadlinkPort, address, error)) return false;
        emitterAddress(emitter, address);
    }
    // When the start itself settles the outcome, the wait below returns at once.
    o.progress = emitterStart(emitter, signal, monotonicMs(), o.error);
    waitForSend(o, false, 0);
    if (o.progress != EMIT_DONE) error = o.error;
    return o.progress == EMIT_DONE;
}
