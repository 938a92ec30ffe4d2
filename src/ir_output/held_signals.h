// Holds back the signals that end a run from outside (Ctrl-C, a caller's
// timeout, a closed terminal) while a pigpio wave goes out: a frame cut short
// is a wrong command, and pigpio stopped mid-carrier can leave the LED on.
// Only this thread's mask changes; no signal's action is touched.
#ifndef IRBEAM_HELD_SIGNALS_H
#define IRBEAM_HELD_SIGNALS_H

#include <signal.h>

struct HeldSignals {
    sigset_t previousMask;
};

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT; threads started meanwhile
// (pigpio's) inherit the block, so none of them takes the signal either.
void holdSignals(HeldSignals& held);

// Puts the mask back; a signal that arrived meanwhile is delivered here, so
// the run still ends as that signal asks.
void releaseSignals(const HeldSignals& held);

#endif
