#include "ir_queue.h"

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

SignalPart irQueuePart(const IrQueue& queue) {
    const QueuedSignal& s = queue.signals[queue.first];
    return signalPart(s.durations, s.command.count, queue.nextPart, IR_PART_LONGEST_US,
                      IR_PART_MOST_DURATIONS);
}

void irQueueDrop(IrQueue& queue) {
    if (queue.length == 0) return;
    queue.first = (queue.first + 1) % IR_QUEUE_LENGTH;
    --queue.length;
    queue.nextPart = 0;
    queue.partAt = 0;
}

bool irQueuePartSent(IrQueue& queue, long long nowMs) {
    const QueuedSignal& s = queue.signals[queue.first];
    const SignalPart part = irQueuePart(queue);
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

SignalPart signalPart(const int32_t* durations, int32_t count, int32_t from, long long longestUs,
                      int32_t mostDurations) {
    // `from` is a mark. Marks sit at every other index after it.
    int32_t to = from + 1;
    long long us = durations[from];
    for (int32_t mark = from + 2; mark < count && mark + 1 - from <= mostDurations; mark += 2) {
        us += durations[mark - 1] + durations[mark];
        if (us > longestUs) break;
        to = mark + 1;
    }
    return {from, to};
}
