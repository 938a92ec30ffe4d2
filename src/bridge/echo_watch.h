// Which received frames are the bridge's own, seen again by its receiver:
// a frame equal to one just sent, arriving within its air time and a
// margin. The latest send waits for its echo to be confirmed; the one
// before it is only recognised, so that a late echo of it is never taken
// for someone else's frame. Pure: the caller gives the times.
#ifndef IRBEAM_ECHO_WATCH_H
#define IRBEAM_ECHO_WATCH_H

#include <cstdint>

#include "gree_protocol.h"

// Beyond the air time: the receiver's timeout and the loop's own delays.
constexpr long long ECHO_MARGIN_MS = 200;

struct SentFrame {
    uint8_t frame[GREE_FRAME_BYTES];
    long long until;  // ms; 0: none
};

struct EchoWatch {
    SentFrame latest, earlier;
    bool awaiting;  // the latest has not been seen yet
};

EchoWatch noEcho();

// A frame sent at `sentAtMs`, on the air for `airMs`.
void echoExpect(EchoWatch& watch, const uint8_t* frame, long long sentAtMs, long long airMs);

enum EchoVerdict : uint8_t {
    NOT_ECHO,
    ECHO_CONFIRMS,  // the latest send, seen for the first time
    ECHO_AGAIN,     // an echo, but nothing to confirm
};
EchoVerdict echoOf(EchoWatch& watch, const uint8_t* frame, long long nowMs);

// When the latest send stops waiting, or 0.
long long echoDue(const EchoWatch& watch);

// True, once, when the latest send's window has passed unseen.
bool echoMissed(EchoWatch& watch, long long nowMs);

// True when the latest send was waiting: it waits no more (the receiver is
// gone, or the bridge stops).
bool echoForget(EchoWatch& watch);

#endif
