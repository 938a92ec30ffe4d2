// When commands become a frame: Home Assistant sends a mode and a
// temperature as two messages, and a slider sends a stream. A frame waits
// until the commands have been quiet for COMMAND_QUIET_MS, but never longer
// than COMMAND_LONGEST_WAIT_MS after the first of them, so that a stream
// still moves the unit. Pure: the caller gives the times.
#ifndef IRBEAM_COMMAND_WINDOW_H
#define IRBEAM_COMMAND_WINDOW_H

constexpr long long COMMAND_QUIET_MS = 100;
constexpr long long COMMAND_LONGEST_WAIT_MS = 1000;

struct CommandWindow {
    long long first, last;  // ms; 0: no command waiting
};

CommandWindow noCommandWaiting();

// A command taken at `nowMs`.
void windowAdd(CommandWindow& window, long long nowMs);

// When the waiting commands become a frame, or 0 when none waits.
long long windowDue(const CommandWindow& window);

#endif
