#include "ir_queue.h"

#include "state_frame.h"

void irQueueEmpty(IrQueue& queue) {
    queue.first = 0;
    queue.length = 0;
    queue.nextPart = 0;
    queue.partAt = 0;
}

QueuedSignal* irQueueSlot(IrQueue& queue) {
    if (queue.length == IR_QUEUE_LENGTH) return nullptr;
    return &queue.signals[(queue.first + queue.length) % IR_QUEUE_LENGTH];
}

void irQueuePush(IrQueue& queue) {
    if (queue.length < IR_QUEUE_LENGTH) ++queue.length;
}

const QueuedSignal* irQueueFront(const IrQueue& queue) {
    return queue.length == 0 ? nullptr : &queue.signals[queue.first];
}

long long irQueueDue(const IrQueue& queue) {
    if (queue.length == 0) return 0;
    return queue.partAt != 0 ? queue.partAt : 1;
}

IrSignal irQueueSignal(const IrQueue& queue) {
    const QueuedSignal& s = queue.signals[queue.first];
    return {s.command.carrierHz, IRBEAM_DUTY_PERCENT, s.durations, s.command.count};
}

SignalPart irQueuePart(const IrQueue& queue, const SignalLimits& limits) {
    return signalPart(irQueueSignal(queue), queue.nextPart, limits);
}

void irQueueDrop(IrQueue& queue) {
    if (queue.length == 0) return;
    queue.first = (queue.first + 1) % IR_QUEUE_LENGTH;
    --queue.length;
    queue.nextPart = 0;
    queue.partAt = 0;
}

bool irQueuePartSent(IrQueue& queue, const SignalPart& part, long long nowMs) {
    const QueuedSignal& s = queue.signals[queue.first];
    // A space that ends the signal is never sent; the next part, if any,
    // begins after the space that follows this one.
    if (part.to + 1 >= s.command.count) {
        irQueueDrop(queue);
        return true;
    }
    queue.nextPart = part.to + 1;
    queue.partAt = nowMs + (s.durations[part.to] + 999) / 1000;
    return false;
}
