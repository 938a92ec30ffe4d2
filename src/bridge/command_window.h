// When commands become a frame. Home Assistant's climate sends the power
// and then the mode for a mode change, and the power, the mode and then the
// temperature for a temperature with a mode, each message once the one
// before is written: a command that such a partner may follow waits until
// the commands have been quiet for COMMAND_QUIET_MS, but never longer than
// COMMAND_LONGEST_WAIT_MS after the first of them. Any other command closes
// the window: its frame goes at once, with whatever waited. Pure: the
// caller gives the times.
#ifndef IRBEAM_COMMAND_WINDOW_H
#define IRBEAM_COMMAND_WINDOW_H

constexpr long long COMMAND_QUIET_MS = 100;
constexpr long long COMMAND_LONGEST_WAIT_MS = 1000;

struct CommandWindow {
    long long first, last;  // ms; 0: no command waiting
    bool closed;            // the last command has no partner: due at once
};

CommandWindow noCommandWaiting();

// A command taken at `nowMs`; `partnerMayFollow` when another message of
// the same change may come right behind it.
void windowAdd(CommandWindow& window, long long nowMs, bool partnerMayFollow = true);

// When the waiting commands become a frame, or 0 when none waits.
long long windowDue(const CommandWindow& window);

#endif
