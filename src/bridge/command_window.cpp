/*
 * Tracks a run of commands by its first and last times, so that one frame can carry them.
 */
#include "command_window.h"

CommandWindow noCommandWaiting() { return {0, 0, false}; }

void windowAdd(CommandWindow& window, long long nowMs, bool partnerMayFollow) {
    window.last = nowMs;
    if (window.first == 0) window.first = nowMs;
    window.closed = window.closed || !partnerMayFollow;
}

long long windowDue(const CommandWindow& window) {
    if (window.last == 0) return 0;
    if (window.closed) return window.last;
    const long long quiet = window.last + COMMAND_QUIET_MS;
    const long long longest = window.first + COMMAND_LONGEST_WAIT_MS;
    // Commands at 5000 and 5060 give 5160; a steady stream ends at 6000.
    return quiet < longest ? quiet : longest;
}
