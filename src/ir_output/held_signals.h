// Holds back the signals that end a run from outside (Ctrl-C, a caller's
// timeout, a closed terminal) while a frame goes out: a frame cut short is a
// wrong command, and a transmitter stopped mid-carrier can leave the LED on.
#ifndef IRBEAM_HELD_SIGNALS_H
#define IRBEAM_HELD_SIGNALS_H

#include <signal.h>

struct HeldSignals {
    sigset_t previousMask;
    struct sigaction actions[5];  // SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
};

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT and remembers their actions and
// SIGPIPE's, since a library may replace them (pigpio replaces every one).
void holdSignals(HeldSignals& held);

// Puts the actions and the mask back; a signal that arrived meanwhile is
// delivered here, so the run still ends as that signal asks.
void releaseSignals(const HeldSignals& held);

#endif
