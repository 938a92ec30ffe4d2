// The bridge's way with the settings files: reading them as they are, and
// the one edit behind both a command and a remote's frame (lock, read as
// irbeam's run does, change, write what differs, commit), with a step that
// runs while the lock is still held: the frame of the new state goes out
// before any other run can change the files again.
#ifndef IRBEAM_SETTINGS_EDIT_H
#define IRBEAM_SETTINGS_EDIT_H

#include "error.h"
#include "setting_store.h"
#include "unit_commands.h"

// How long the bridge waits for a run that holds the store: long enough for
// any run's frame, short enough that the broker is served again soon. A
// store still busy then is a failed command, shown as such.
constexpr long BRIDGE_LOCK_WAIT_MS = 2000;

// The settings as stored, without creating or resetting anything: a missing
// file reads as its default. `complete` (when asked) says whether every file
// that a reset makes is there.
bool readState(const char* dir, UnitState& state, Error& error, bool* complete = nullptr,
               long lockWaitMs = BRIDGE_LOCK_WAIT_MS);

struct SettingsEdit {
    // Changes the state read from the files.
    void (*change)(const void* how, UnitState& state);
    const void* how;
    // Whether the change knows the fan: a missing fan file is then written.
    bool fanKnown;
    // Runs after the commit, the store still locked; null for nothing.
    bool (*whileLocked)(void* context, const UnitState& state, Error& error);
    void* context;
};

// Edits the files in `dir`; `state` is what they hold after it (as far as
// they were read).
bool editSettings(const char* dir, const SettingsEdit& edit, UnitState& state, Error& error);

#endif
