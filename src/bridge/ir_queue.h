// Home Assistant's infrared commands waiting for the emitter. A message is
// checked when it arrives and queued; the loop sends the queue one part at
// a time, within the limits of the emitter in use, so that no signal holds
// the loop for longer than a part lasts: a part ends at a mark before a long
// space, and that space is waited out by the loop. Pure: the caller gives
// the times and the limits, and sends the parts.
#ifndef IRBEAM_IR_QUEUE_H
#define IRBEAM_IR_QUEUE_H

#include <cstdint>

#include "ir_signal.h"
#include "unit_commands.h"

constexpr int IR_QUEUE_LENGTH = 8;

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

// The front signal as a whole, at the duty cycle of every send.
IrSignal irQueueSignal(const IrQueue& queue);

// The signal part that is to go next: [from, to) of the front signal's
// durations; empty when the signal cannot be cut there within the limits.
SignalPart irQueuePart(const IrQueue& queue, const SignalLimits& limits);

// The part has been sent at `nowMs`: the next waits for the space after it;
// the signal leaves the queue after its last part. True when that was the
// last part.
bool irQueuePartSent(IrQueue& queue, const SignalPart& part, long long nowMs);

// The front signal leaves the queue whatever is left of it.
void irQueueDrop(IrQueue& queue);

#endif
