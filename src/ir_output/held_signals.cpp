/*
 * Blocks the listed signals in the calling thread and saves its earlier mask for releaseSignals to
 * restore, so holdSignals must come first.
 */
#include "held_signals.h"

#include <pthread.h>

namespace {

constexpr int HELD[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void holdSignals(HeldSignals& held) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HELD) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &held.previousMask);
}

void releaseSignals(const HeldSignals& held) {
    pthread_sigmask(SIG_SETMASK, &held.previousMask, nullptr);
}
