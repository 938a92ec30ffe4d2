/*
 * Keeps an emitter and a receiver going through failures, with its deadlines held as times in
 * IrPort, where 0 means not set. irReceive feeds samples to the capture builder and hands finished
 * captures to the sink; what a silent receiver leaves unfinished is ended by irPortTimers. A
 * failed read closes the receiver and sets reopenAt, and irPortTimers then retries, backing off,
 * until an open succeeds. irPortOpen must come first, since it sets the fields the others read.
 */
#include "ir_port.h"

#include <cstdio>
#include <cstring>

#include "backoff.h"
#include "elapsed.h"
#include "log_line.h"
#include "log_text.h"

namespace {

constexpr int READS_PER_WAKE = 100;
constexpr int SAMPLES_PER_READ = 256;
// A receiver that goes quiet without its timeout sample still ends the
// capture, this long after its timeout.
constexpr long long CAPTURE_IDLE_MS = 50;

// Leaves the reopen as the port's one deadline. The half-built capture is dropped, since samples
// from before the failure must not join those that come after it.
void receiverFailed(IrPort& port, Error& error, long long now) {
    oneLine(error.text);
    logLine(PRIORITY_WARNING, "%s; going on without the receiver, and trying it again\n",
            error.text);
    receiverClose(port.receiver);
    port.receiving = false;
    port.reopenBackoff = FIRST_BACKOFF_MS;
    port.reopenAt = now + port.reopenBackoff;
    port.captureIdleAt = 0;
    captureStart(port.capture, port.receiver.timeoutUs);
}

bool reopenReceiver(IrPort& port, long long now) {
    Error error;
    // A successful open without a descriptor is not enough here: only a real one makes the port
    // receive again.
    if (receiverOpen(port.receiver, port.receiverSetup, error) && port.receiver.fd >= 0) {
        port.reopenAt = 0;
        port.receiving = true;
        logLine(PRIORITY_INFO, "receiving through %s again\n", port.receiver.path);
        captureStart(port.capture, port.receiver.timeoutUs);
        return true;
    }
    receiverClose(port.receiver);
    port.reopenBackoff = doubledBackoff(port.reopenBackoff);
    port.reopenAt = now + port.reopenBackoff;
    return false;
}

}  // namespace

bool irPortOpen(IrPort& port, const EmitterSetup& emitter, const ReceiverSetup& receiver,
                Error& error) {
    emitterChoose(port.emitter, emitter);
    port.receiverSetup = receiver;
    port.receiver = Receiver{-1, RECEIVE_TIMEOUT_US, "", ""};
    port.captureIdleAt = 0;
    port.reopenAt = 0;
    port.reopenBackoff = FIRST_BACKOFF_MS;
    if (!receiverOpen(port.receiver, receiver, error)) return false;
    port.receiving = port.receiver.fd >= 0;
    if (port.receiver.warning[0] != '\0') logLine(PRIORITY_WARNING, "%s", port.receiver.warning);
    if (port.receiving) logLine(PRIORITY_INFO, "receiving through %s\n", port.receiver.path);
    captureStart(port.capture, port.receiver.timeoutUs);
    return true;
}

void irPortClose(IrPort& port) {
    emitterClose(port.emitter);
    receiverClose(port.receiver);
}

bool irPrepare(IrPort& port, Error& error) {
    // Read before emitterPrepare can change it, so that an open transmitter's warning is not
    // logged again with each signal.
    const bool wasOpen = port.emitter.local.row != nullptr;
    if (!emitterPrepare(port.emitter, error)) return false;
    if (!wasOpen && port.emitter.local.warning[0] != '\0')
        logLine(PRIORITY_WARNING, "%s", port.emitter.local.warning);
    return true;
}

EmitProgress irSend(IrPort& port, const IrSignal& signal, long long nowMs, Error& error) {
    if (!irPrepare(port, error)) return EMIT_FAILED;
    return emitterStart(port.emitter, signal, nowMs, error);
}

void irTransmitterName(const IrPort& port, char* text, size_t size) {
    emitterName(port.emitter, text, size);
}

bool irReceive(IrPort& port, const CaptureSink& sink, long long nowMs) {
    uint32_t samples[SAMPLES_PER_READ];
    Error error;
    int n = 0;
    // At most 100 reads of 256 samples, 25600 in all, so that a busy receiver cannot hold the
    // loop; the rest waits for the next wake-up.
    for (int reads = 0; reads < READS_PER_WAKE && port.receiver.fd >= 0; ++reads) {
        n = receiverRead(port.receiver, samples, SAMPLES_PER_READ, error);
        for (int i = 0; i < n; ++i)
            if (captureSample(port.capture, samples[i]))
                sink.take(sink.context, port.capture.durations, port.capture.count);
        // A short read means the receiver is drained; a negative count, a failure, leaves here too
        // and is handled below.
        if (n < SAMPLES_PER_READ) break;
    }
    if (n < 0) {
        receiverFailed(port, error, nowMs);
        return false;
    }
    const bool underWay = port.capture.count > 0 && !port.capture.handed;
    // Each call moves the deadline: with a timeout of 20000 us it lies 20 + 50 = 70 ms after
    // nowMs.
    port.captureIdleAt = underWay ? nowMs + port.receiver.timeoutUs / 1000 + CAPTURE_IDLE_MS : 0;
    return true;
}

long long irPortDue(const IrPort& port) { return earliestDue(port.captureIdleAt, port.reopenAt); }

bool irPortTimers(IrPort& port, const CaptureSink& sink, long long nowMs) {
    if (port.captureIdleAt != 0 && port.captureIdleAt <= nowMs) {
        port.captureIdleAt = 0;
        if (captureEnd(port.capture))
            sink.take(sink.context, port.capture.durations, port.capture.count);
    }
    return port.reopenAt != 0 && port.reopenAt <= nowMs && reopenReceiver(port, nowMs);
}
