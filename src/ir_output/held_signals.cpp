#include "held_signals.h"

namespace {

constexpr int HELD[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int KEPT_ACTIONS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
static_assert(sizeof KEPT_ACTIONS / sizeof KEPT_ACTIONS[0] ==
                  sizeof HeldSignals::actions / sizeof HeldSignals::actions[0],
              "one saved action per kept signal");

}  // namespace

void holdSignals(HeldSignals& held) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HELD) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &held.previousMask);
    int i = 0;
    for (int sig : KEPT_ACTIONS) sigaction(sig, nullptr, &held.actions[i++]);
}

void releaseSignals(const HeldSignals& held) {
    int i = 0;
    for (int sig : KEPT_ACTIONS) sigaction(sig, &held.actions[i++], nullptr);
    sigprocmask(SIG_SETMASK, &held.previousMask, nullptr);
}
