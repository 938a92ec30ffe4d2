/*
 * Remembers the last two sent frames with their deadlines and compares received frames with them
 * byte for byte. echoExpect starts a wait, and whichever of echoOf, echoMissed or echoForget ends
 * it clears the shared flag, so a send is reported at most once.
 */
#include "echo_watch.h"

#include <cstring>

namespace {

bool within(const SentFrame& sent, const uint8_t* frame, long long now) {
    return sent.until != 0 && now <= sent.until &&
           std::memcmp(sent.frame, frame, GREE_FRAME_BYTES) == 0;
}

}  // namespace

EchoWatch noEcho() {
    EchoWatch watch;
    std::memset(&watch, 0, sizeof watch);
    return watch;
}

void echoExpect(EchoWatch& watch, const uint8_t* frame, long long sentAtMs, long long airMs) {
    // Must precede the copy below, which overwrites the frame; its deadline moves along with it.
    watch.earlier = watch.latest;
    std::memcpy(watch.latest.frame, frame, GREE_FRAME_BYTES);
    watch.latest.until = sentAtMs + airMs + ECHO_MARGIN_MS;
    watch.awaiting = true;
}

EchoVerdict echoOf(EchoWatch& watch, const uint8_t* frame, long long nowMs) {
    if (within(watch.latest, frame, nowMs)) {
        if (!watch.awaiting) return ECHO_AGAIN;
        watch.awaiting = false;
        return ECHO_CONFIRMS;
    }
    return within(watch.earlier, frame, nowMs) ? ECHO_AGAIN : NOT_ECHO;
}

long long echoDue(const EchoWatch& watch) { return watch.awaiting ? watch.latest.until : 0; }

bool echoMissed(EchoWatch& watch, long long nowMs) {
    // Strictly after the deadline, because within() still accepts a frame at that very
    // millisecond.
    if (!watch.awaiting || nowMs <= watch.latest.until) return false;
    watch.awaiting = false;
    return true;
}

bool echoForget(EchoWatch& watch) {
    const bool was = watch.awaiting;
    watch.awaiting = false;
    return was;
}
