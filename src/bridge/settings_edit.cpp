#include "settings_edit.h"

namespace {

// Reads the stored state as irbeam's run does (a missing file resets them
// all) into `state`, and which of the two kept only once set are there.
bool readForEdit(SettingStore& store, UnitState& state, bool* present, Error& error) {
    defaultSettings(state.setting);
    bool good = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        const char* name = settingTable[i].name;
        present[i] = true;
        good = i < RESET_COUNT
                   ? storeRead(store, name, state.setting[i], error)
                   : storeReadIfPresent(store, name, state.setting[i], present[i], error);
    }
    return good;
}

// Writes what differs from `before`, and the power, and the fan when
// `fanKnown`, where their files are still missing; then commits.
bool writeEdited(SettingStore& store, const UnitState& before, const UnitState& state,
                 const bool* present, bool fanKnown, Error& error) {
    bool good = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        const bool wanted = state.setting[i] != before.setting[i] ||
                            (!present[i] && (i == S_POWER || (i == S_FAN && fanKnown)));
        if (wanted) good = storeWrite(store, settingTable[i].name, state.setting[i], error);
    }
    return good && storeCommit(store, error);
}

}  // namespace

bool readState(const char* dir, UnitState& state, Error& error, bool* complete, long lockWaitMs) {
    SettingStore store = settingStoreOn(dir, lockWaitMs);
    bool good = storeBegin(store, error);
    // A missing directory is no state at all: what irbeam would say of it
    // comes from the reset that irbeam would try, which cannot create
    // anything where there is no directory.
    if (good && store.dirFd < 0) good = storeResetMissing(store, error);
    defaultSettings(state.setting);
    if (complete != nullptr) *complete = true;
    for (int i = 0; i < SETTING_COUNT && good; ++i) {
        bool present = false;
        good = storeReadIfPresent(store, settingTable[i].name, state.setting[i], present, error);
        if (complete != nullptr && i < RESET_COUNT && !present) *complete = false;
    }
    storeEnd(store);
    return good;
}

bool editSettings(const char* dir, const SettingsEdit& edit, UnitState& state, Error& error) {
    SettingStore store = settingStoreOn(dir, BRIDGE_LOCK_WAIT_MS);
    bool present[SETTING_COUNT] = {};
    bool good = storeBegin(store, error) && readForEdit(store, state, present, error);
    const UnitState before = state;
    if (good) edit.change(edit.how, state);
    good = good && writeEdited(store, before, state, present, edit.fanKnown, error);
    if (good && edit.whileLocked != nullptr) good = edit.whileLocked(edit.context, state, error);
    storeEnd(store);
    return good;
}
