/*
 * Runs one send at a time through the emitter that the configuration chose, without waiting for
 * it. emitterStart refuses a busy emitter or an unacceptable signal, then calls the row's start; a
 * send left pending is settled later through emitterReadable, emitterMessage, emitterPublished or
 * emitterTimers, depending on its kind. These paths share busy, awaitedId and answerBy, which
 * finished clears once a result is final. emitterChoose must come first, since it sets the row
 * that the others read, and a Broadlink also needs emitterAddress before it can send.
 */
#include "emitter.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "code_writers.h"

static_assert(sizeof(int) == sizeof(int32_t), "durations are handed on as int");

struct EmitterRow {
    EmitterChoice choice;
    EmitterDone done;
    long long answerMs;  // how long an answer on MQTT may take
    bool seenHere;       // the machine's own receiver sees its light
    bool onMqtt;
    SignalLimits limits;  // the local row's come from its transmitter
    EmitProgress (*start)(Emitter& e, const IrSignal& signal, long long now, Error& error);
    void (*name)(const Emitter& e, char* text, size_t size);
};

namespace {

constexpr long long TASMOTA_ANSWER_MS = 5000;
// How long the broker may take to acknowledge a message nobody else answers.
constexpr long long BROKER_ACK_MS = 10000;
constexpr long long BLASTER_LONGEST_US = 2000000;

// --- local: the machine's own LED --------------------------------------------

EmitProgress startLocal(Emitter& e, const IrSignal& signal, long long, Error& error) {
    if (!emitterPrepare(e, error)) return EMIT_FAILED;
    if (transmitterSend(e.local, signal, error)) return EMIT_DONE;
    // A device unplugged and back works again: opened afresh next time.
    transmitterClose(e.local);
    return EMIT_FAILED;
}

void nameLocal(const Emitter& e, char* text, size_t size) {
    if (e.local.row == nullptr)
        std::snprintf(text, size, "the local transmitter");
    else
        transmitterName(e.local, text, size);
}

// --- Broadlink RM ------------------------------------------------------------

bool fitsBroadlink(const void*, const IrSignal& part) {
    // Packs the part for real and drops the result, so the test agrees with what startBroadlink
    // meets when it packs the same durations.
    uint8_t packet[BROADLINK_BYTES];
    return broadlinkPacket(part.durations, part.count, packet) > 0;
}

EmitProgress fromExchange(ExchangeProgress p) {
    return p == EXCHANGE_DONE ? EMIT_DONE : p == EXCHANGE_FAILED ? EMIT_FAILED : EMIT_PENDING;
}

EmitProgress startBroadlink(Emitter& e, const IrSignal& signal, long long now, Error& error) {
    if (!e.resolved) {
        failWith(error, "Broadlink RM at %s: its address is not known yet\n",
                 e.setup.config->broadlinkHost);
        return EMIT_FAILED;
    }
    uint8_t packet[BROADLINK_BYTES];
    const int size = broadlinkPacket(signal.durations, signal.count, packet);
    if (size <= 0) {
        failWith(error, "a signal too long for one Broadlink packet\n");
        return EMIT_FAILED;
    }
    return fromExchange(
        broadlinkBegin(e.broadlink, packet, static_cast<size_t>(size), e.counter, now, error));
}

void nameBroadlink(const Emitter& e, char* text, size_t size) {
    std::snprintf(text, size, "Broadlink RM at %s", e.setup.config->broadlinkHost);
}

// --- Tasmota -----------------------------------------------------------------

// Its raw form where that fits Tasmota's packet, else its compact form;
// the payload's length, or 0 when neither fits.
size_t tasmotaPayload(const Emitter& e, const IrSignal& signal, char* text, size_t size) {
    const size_t topic = std::strlen(e.sendTopic);
    const size_t most = TASMOTA_PACKET_LIMIT;
    size_t n = tasmotaRaw(signal, text, size);
    // The size tested counts the topic too, so a longer topic leaves less room for the signal. A
    // raw text that proves too large is overwritten by the compact one.
    if (n > 0 && mqttPublishSize(topic, n) <= most) return n;
    n = tasmotaCompact(signal, text, size);
    return n > 0 && mqttPublishSize(topic, n) <= most ? n : 0;
}

// The context is the Emitter that emitterLimits put there, needed for its topic.
bool fitsTasmota(const void* context, const IrSignal& part) {
    char text[TASMOTA_PACKET_LIMIT + 1];
    return tasmotaPayload(*static_cast<const Emitter*>(context), part, text, sizeof text) > 0;
}

EmitProgress publishPayload(Emitter& e, long long now, Error& error) {
    const int id =
        e.setup.publisher.publish(e.setup.publisher.context, e.sendTopic, e.payload, error);
    if (id < 0) return EMIT_FAILED;
    // Set only once the publish is accepted, so a failed one leaves the emitter free. The wait
    // starts now: with an answerMs of 5000 and now at 20000, emitterTimers gives up at 25000.
    e.busy = true;
    e.awaitedId = id;
    e.answerBy = now + e.row->answerMs;
    return EMIT_PENDING;
}

EmitProgress startTasmota(Emitter& e, const IrSignal& signal, long long now, Error& error) {
    if (tasmotaPayload(e, signal, e.payload, sizeof e.payload) == 0) {
        failWith(error, "a signal too long for Tasmota's %zu-byte MQTT packet\n",
                 TASMOTA_PACKET_LIMIT);
        return EMIT_FAILED;
    }
    return publishPayload(e, now, error);
}

void nameTasmota(const Emitter& e, char* text, size_t size) {
    std::snprintf(text, size, "Tasmota %s", e.setup.config->tasmotaTopic);
}

// --- zigbee2mqtt -------------------------------------------------------------

EmitProgress startZigbee(Emitter& e, const IrSignal& signal, long long now, Error& error) {
    static const char BEGIN[] = "{\"ir_code_to_send\":\"";
    const size_t begin = sizeof BEGIN - 1;
    // The code goes straight behind the 20-byte opening, with 3 bytes held back for the closing
    // quote, brace and terminator. A code of 100 characters puts that closing at offset 120.
    const size_t n = tuyaCode(signal, e.payload + begin, sizeof e.payload - begin - 3);
    if (n == 0) {
        failWith(error, "a signal that a Tuya code cannot hold (a duration over %d us)\n",
                 TUYA_LONGEST_US);
        return EMIT_FAILED;
    }
    std::memcpy(e.payload, BEGIN, begin);
    std::memcpy(e.payload + begin + n, "\"}", 3);
    return publishPayload(e, now, error);
}

void nameZigbee(const Emitter& e, char* text, size_t size) {
    std::snprintf(text, size, "zigbee2mqtt %s", e.setup.config->zigbeeDevice);
}

// In EmitterChoice's order.
const EmitterRow ROWS[EMITTER_KINDS] = {
    {EMITTER_LOCAL, DONE_ON_RETURN, 0, true, false, {}, startLocal, nameLocal},
    {EMITTER_BROADLINK,
     DONE_BY_DATAGRAM,
     0,  // its exchange waits for each datagram itself
     false,
     false,
     {BLASTER_LONGEST_US, EMITTER_MOST_DURATIONS, LONGEST_DURATION_US, fitsBroadlink, nullptr},
     startBroadlink,
     nameBroadlink},
    {EMITTER_TASMOTA,
     DONE_BY_TOPIC,
     TASMOTA_ANSWER_MS,
     false,
     true,
     {BLASTER_LONGEST_US, EMITTER_MOST_DURATIONS, 65535, fitsTasmota, nullptr},
     startTasmota,
     nameTasmota},
    {EMITTER_ZIGBEE2MQTT,
     DONE_AT_ACK,
     BROKER_ACK_MS,
     false,
     true,
     {BLASTER_LONGEST_US, EMITTER_MOST_DURATIONS, TUYA_LONGEST_US, nullptr, nullptr},
     startZigbee,
     nameZigbee},
};

// Passes the result through and, when it is final, frees the emitter for the next send. A pending
// result changes nothing, so the deadline and the awaited id survive events that do not settle the
// send.
EmitProgress finished(Emitter& e, EmitProgress p) {
    if (p != EMIT_PENDING) {
        e.busy = false;
        e.awaitedId = -1;
        e.answerBy = 0;
    }
    return p;
}

}  // namespace

void emitterChoose(Emitter& e, const EmitterSetup& setup) {
    // The choice indexes ROWS directly, so the table must keep the enum's order. The configuration
    // is held by pointer and read again for names and hosts, so it must outlive the emitter.
    e.row = &ROWS[setup.config->choice];
    e.setup = setup;
    e.local = Transmitter{nullptr, -1, 0, setup.local.gpio, "", "", ""};
    e.resolved = false;
    // The clock's low 16 bits, so that runs started at different times usually begin at different
    // numbers.
    e.counter = static_cast<uint16_t>(std::time(nullptr));
    e.busy = false;
    e.awaitedId = -1;
    e.answerBy = 0;
    e.sendTopic[0] = e.answerTopic[0] = '\0';
    const EmitterConfig& c = *setup.config;
    if (c.choice == EMITTER_TASMOTA) {
        std::snprintf(e.sendTopic, sizeof e.sendTopic, "cmnd/%s/IRsend", c.tasmotaTopic);
        std::snprintf(e.answerTopic, sizeof e.answerTopic, "stat/%s/RESULT", c.tasmotaTopic);
    } else if (c.choice == EMITTER_ZIGBEE2MQTT) {
        std::snprintf(e.sendTopic, sizeof e.sendTopic, "%s/%s/set", c.zigbeeBaseTopic,
                      c.zigbeeDevice);
    }
    sockaddr_in none{};
    broadlinkReady(e.broadlink, c.broadlinkHost, none);
}

void emitterAddress(Emitter& e, const sockaddr_in& address) {
    broadlinkReady(e.broadlink, e.setup.config->broadlinkHost, address);
    e.resolved = true;
}

const char* emitterHostToResolve(const Emitter& e) {
    return e.row->choice == EMITTER_BROADLINK && !e.resolved ? e.setup.config->broadlinkHost
                                                             : nullptr;
}

bool emitterPrepare(Emitter& e, Error& error) {
    if (e.row->choice != EMITTER_LOCAL || e.local.row != nullptr) return true;
    if (transmitterOpen(e.local, e.setup.local, error)) return true;
    transmitterClose(e.local);
    return false;
}

EmitProgress emitterStart(Emitter& e, const IrSignal& signal, long long now, Error& error) {
    // Returns without calling finished, which would clear the state of the send still under way.
    if (e.busy) {
        failWith(error, "a send is still under way\n");
        return EMIT_FAILED;
    }
    if (const char* refusal = signalRefusal(signal)) {
        failWith(error, "signal refused: %s\n", refusal);
        return EMIT_FAILED;
    }
    ++e.counter;
    const EmitProgress p = e.row->start(e, signal, now, error);
    // The MQTT rows set busy in publishPayload; startBroadlink does not, so a pending exchange is
    // marked here.
    if (p == EMIT_PENDING && e.row->done == DONE_BY_DATAGRAM) e.busy = true;
    return finished(e, p);
}

int emitterSocket(const Emitter& e) { return e.broadlink.fd; }

EmitProgress emitterReadable(Emitter& e, long long now, Error& error) {
    if (e.broadlink.fd < 0) return EMIT_PENDING;
    return finished(e, fromExchange(broadlinkReadable(e.broadlink, now, error)));
}

const char* emitterAnswerTopic(const Emitter& e) {
    return e.answerTopic[0] != '\0' ? e.answerTopic : nullptr;
}

EmitProgress emitterMessage(Emitter& e, const char* topic, const char* payload, size_t length,
                            bool retained, Error& error) {
    // Only a send that waits for a topic answer goes on. A retained message was stored by the
    // broker earlier and says nothing about this send; strcmp is nonzero where the topics differ.
    if (!e.busy || retained || e.row->done != DONE_BY_TOPIC || std::strcmp(topic, e.answerTopic))
        return EMIT_PENDING;
    // Malformed text gives null here. The lookup, the type test and the delete all accept null, so
    // such a message just leaves the send pending.
    cJSON* json = cJSON_ParseWithLength(payload, length);
    const cJSON* answer = cJSON_GetObjectItemCaseSensitive(json, "IRSend");
    EmitProgress p = EMIT_PENDING;
    if (cJSON_IsString(answer) && std::strcmp(answer->valuestring, "Done") == 0) {
        p = EMIT_DONE;
    } else if (cJSON_IsString(answer)) {
        char shown[128];
        std::snprintf(shown, sizeof shown, "%s", answer->valuestring);
        // Control characters become spaces, so a line break in the device's answer cannot split
        // the error message. The cast keeps bytes of 0x80 and above, negative where char is
        // signed, from being replaced as well.
        for (char* c = shown; *c != '\0'; ++c)
            if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
        failWith(error, "Tasmota %s answered: %s\n", e.setup.config->tasmotaTopic, shown);
        p = EMIT_FAILED;
    }
    cJSON_Delete(json);
    return finished(e, p);
}

EmitProgress emitterPublished(Emitter& e, int id, const char* refusal, Error& error) {
    if (!e.busy || id != e.awaitedId) return EMIT_PENDING;
    e.awaitedId = -1;
    char name[EMITTER_NAME_SIZE];
    emitterName(e, name, sizeof name);
    if (refusal != nullptr) {
        failWith(error, "the broker refused the message for %s: %s\n", name, refusal);
        return finished(e, EMIT_FAILED);
    }
    // Under DONE_AT_ACK the acknowledgement ends the send. Under DONE_BY_TOPIC busy and answerBy
    // stay set and the wait for the device goes on; if its answer came first, busy is already
    // false and the acknowledgement was ignored above.
    return finished(e, e.row->done == DONE_AT_ACK ? EMIT_DONE : EMIT_PENDING);
}

long long emitterDue(const Emitter& e) {
    // An open exchange keeps its own deadline; otherwise answerBy applies, which is 0 when nothing
    // is awaited.
    return e.broadlink.fd >= 0 ? broadlinkDue(e.broadlink) : e.answerBy;
}

EmitProgress emitterTimers(Emitter& e, long long now, Error& error) {
    if (e.broadlink.fd >= 0)
        return finished(e, fromExchange(broadlinkTimer(e.broadlink, now, error)));
    if (e.answerBy == 0 || now < e.answerBy) return EMIT_PENDING;
    char name[EMITTER_NAME_SIZE];
    emitterName(e, name, sizeof name);
    if (e.row->done == DONE_AT_ACK)
        failWith(error, "the broker did not acknowledge the message for %s\n", name);
    else
        failWith(error, "no answer from %s\n", name);
    return finished(e, EMIT_FAILED);
}

void emitterAbandon(Emitter& e) {
    broadlinkStop(e.broadlink);
    // The returned value is not needed. EMIT_FAILED is passed because a pending one would leave
    // busy set and block the next send.
    finished(e, EMIT_FAILED);
}

void emitterClose(Emitter& e) {
    emitterAbandon(e);
    transmitterClose(e.local);
}

SignalLimits emitterLimits(const Emitter& e) {
    // Until the local device is open its own limits are unknown and LIRC_TRANSMITTER's stand in,
    // so call emitterPrepare first to get the real ones.
    if (e.row->choice == EMITTER_LOCAL)
        return e.local.row != nullptr ? e.local.row->limits : LIRC_TRANSMITTER.limits;
    SignalLimits limits = e.row->limits;
    // The row is a shared constant with a null context, so a copy is given this emitter. The
    // result points at it and must not outlive it.
    limits.context = &e;
    return limits;
}

bool emitterSeenHere(const Emitter& e) { return e.row->seenHere; }

bool emitterOnMqtt(const Emitter& e) { return e.row->onMqtt; }

void emitterName(const Emitter& e, char* text, size_t size) { e.row->name(e, text, size); }

void emitterSentText(const Emitter& e, char* text, size_t size) {
    char name[EMITTER_NAME_SIZE];
    emitterName(e, name, sizeof name);
    std::snprintf(text, size, "%s %s", e.row->done == DONE_AT_ACK ? "handed to" : "sent through",
                  name);
}
