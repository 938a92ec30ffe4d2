// What sends a program's light: the machine's own transmitter, or a blaster
// on the network. Each kind is one row of the table in emitter.cpp: how it
// starts a send, what tells that the send is done (its return, a datagram,
// an answer on a topic, the broker's acknowledgement), how long that may
// take, and the parts of a signal it takes. Nothing here waits: the caller
// polls the emitter's socket and passes on its MQTT events and the time.
#ifndef IRBEAM_EMITTER_H
#define IRBEAM_EMITTER_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "broadlink_exchange.h"
#include "config_file.h"
#include "emitter_codes.h"
#include "error.h"
#include "transmitter.h"

enum EmitterDone : uint8_t {
    DONE_ON_RETURN,    // the light is out when the send returns
    DONE_BY_DATAGRAM,  // the device answers on the emitter's socket
    DONE_BY_TOPIC,     // the device answers on an MQTT topic
    DONE_AT_ACK,       // nobody answers: the broker's acknowledgement is all
};

enum EmitProgress : uint8_t { EMIT_PENDING, EMIT_DONE, EMIT_FAILED };

// How an MQTT emitter publishes: through the program's own link.
struct EmitterPublisher {
    void* context;
    // At QoS 1, not retained: the message id, or -1 with the reason.
    int (*publish)(void* context, const char* topic, const char* payload, Error& error);
};

struct EmitterSetup {
    const EmitterConfig* config;
    TransmitterSetup local;
    EmitterPublisher publisher;
};

// The longest topic an emitter publishes on.
constexpr size_t EMITTER_TOPIC_SIZE = 2 * CONFIG_VALUE_SIZE + 16;
constexpr size_t EMITTER_NAME_SIZE = CONFIG_VALUE_SIZE + 64;
// The longest signal given to a blaster at once.
constexpr int32_t EMITTER_MOST_DURATIONS = TUYA_MOST_DURATIONS;
constexpr size_t EMITTER_PAYLOAD_SIZE = tuyaCodeSize(EMITTER_MOST_DURATIONS) + 32;

struct EmitterRow;

struct Emitter {
    const EmitterRow* row;
    EmitterSetup setup;
    Transmitter local;
    BroadlinkExchange broadlink;
    bool resolved;  // the Broadlink's address is known
    uint16_t counter;
    char sendTopic[EMITTER_TOPIC_SIZE];
    char answerTopic[EMITTER_TOPIC_SIZE];  // empty: none
    bool busy;
    int awaitedId;       // the publish whose acknowledgement is awaited, or -1
    long long answerBy;  // ms; 0: nothing awaited
    char payload[EMITTER_PAYLOAD_SIZE];
};

// Chooses the row that the configuration names. Nothing is opened yet.
void emitterChoose(Emitter& emitter, const EmitterSetup& setup);

// Where the Broadlink is, once known (a name is resolved off the loop).
void emitterAddress(Emitter& emitter, const sockaddr_in& address);

// The host that still needs resolving, or null.
const char* emitterHostToResolve(const Emitter& emitter);

// Opens the local transmitter when it is not open (the first send, or the
// next after a failure), so that its limits are known; false with the
// reason. The other kinds have nothing to open.
bool emitterPrepare(Emitter& emitter, Error& error);

// Starts a send. A local send is done or failed on return.
EmitProgress emitterStart(Emitter& emitter, const IrSignal& signal, long long nowMs, Error& error);

// The socket to poll for the send under way, or -1.
int emitterSocket(const Emitter& emitter);
EmitProgress emitterReadable(Emitter& emitter, long long nowMs, Error& error);

// The topic to subscribe to for answers, or null.
const char* emitterAnswerTopic(const Emitter& emitter);

// A message on the answer topic; a retained one answers nothing.
EmitProgress emitterMessage(Emitter& emitter, const char* topic, const char* payload, size_t length,
                            bool retained, Error& error);

// The broker acknowledged a publish; `refusal` is its reason for refusing
// it, null when it took it.
EmitProgress emitterPublished(Emitter& emitter, int id, const char* refusal, Error& error);

// When the emitter must be woken, or 0; then what the wait brings.
long long emitterDue(const Emitter& emitter);
EmitProgress emitterTimers(Emitter& emitter, long long nowMs, Error& error);

// A send under way ends unfinished (the program stops, the link is lost).
void emitterAbandon(Emitter& emitter);

void emitterClose(Emitter& emitter);

// The parts of a signal that it takes.
SignalLimits emitterLimits(const Emitter& emitter);

// True where the machine's own receiver can see what it sends.
bool emitterSeenHere(const Emitter& emitter);

// True where it sends over MQTT.
bool emitterOnMqtt(const Emitter& emitter);

// "/dev/lirc0", "Broadlink RM at 192.168.1.50", "Tasmota ir-blaster".
void emitterName(const Emitter& emitter, char* text, size_t size);

// How the state tells a send that is done: "sent through NAME", or for an
// emitter whose device never answers, "handed to NAME".
void emitterSentText(const Emitter& emitter, char* text, size_t size);

#endif
