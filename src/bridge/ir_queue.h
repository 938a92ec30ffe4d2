// Home Assistant's infrared commands waiting for the transmitter. A message
// is checked when it arrives and queued; the loop sends the queue one part
// at a time, so that no signal holds the loop for longer than a part lasts:
// a part ends at a mark, lasts at most IR_PART_LONGEST_US and holds at most
// LIRC's count of durations per write, and the space after it is waited
// out by the loop. Pure: the caller gives the times and sends the parts.
#ifndef IRBEAM_IR_QUEUE_H
#define IRBEAM_IR_QUEUE_H

#include <cstdint>

#include "bridge_state.h"

constexpr int IR_QUEUE_LENGTH = 8;
constexpr long long IR_PART_LONGEST_US = 500000;  // the kernel's limit for one LIRC write
constexpr int IR_PART_MOST_DURATIONS = 1024;

struct QueuedSignal {
    EmitterCommand command;
    int32_t durations[EMITTER_MAX_DURATIONS];
};

struct IrQueue {
    QueuedSignal signals[IR_QUEUE_LENGTH];
    int first, length;
    int32_t nextPart;  // where the front signal's next part begins
    long long partAt;  // ms: when it may go; 0 at once
};

void irQueueEmpty(IrQueue& queue);

// Where the next message is read into, or null when the queue is full.
QueuedSignal* irQueueSlot(IrQueue& queue);

// Takes the message read into the slot into the queue.
void irQueuePush(IrQueue& queue);

// The signal at the front, or null.
const QueuedSignal* irQueueFront(const IrQueue& queue);

// When the front signal's next part may go, or 0 when nothing is queued.
long long irQueueDue(const IrQueue& queue);

// The signal part that is to go next: [from, to) of the front signal's
// durations.
struct SignalPart {
    int32_t from, to;
};
SignalPart irQueuePart(const IrQueue& queue);

// The part has been sent at `nowMs`: the next waits for the space after it;
// the signal leaves the queue after its last part. True when that was the
// last part.
bool irQueuePartSent(IrQueue& queue, long long nowMs);

// The front signal leaves the queue whatever is left of it.
void irQueueDrop(IrQueue& queue);

// The longest run of durations from `from` that ends at a mark and stays
// within both limits (a single mark always fits: no duration is longer than
// a part may be). A trailing space is never part of a part.
SignalPart signalPart(const int32_t* durations, int32_t count, int32_t from, long long longestUs,
                      int32_t mostDurations);

#endif
