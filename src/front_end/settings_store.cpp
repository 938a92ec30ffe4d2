// The run's transaction is the one piece of state here; only irbeam's own
// run uses these functions, once each per process step.
#include "settings_store.h"

#include "setting_store.h"

#ifndef IRBEAM_SETTINGS_DIR
#error "IRBEAM_SETTINGS_DIR must name the settings directory, with a trailing slash"
#endif

namespace {

// Constant-initialised: nothing runs before main.
SettingStore runStore = settingStoreOn(IRBEAM_SETTINGS_DIR);

void orEnd(bool ok, const Error& error) {
    if (ok) return;
    printError(error);
    end_run(1);
}

}  // namespace

void use_settings_dir(const char* dir) { runStore.dir = dir; }

void open_settings() {
    Error error;
    storeEnd(runStore);
    orEnd(storeBegin(runStore, error), error);
}

void finish_settings() {
    Error error;
    orEnd(storeCommit(runStore, error), error);
}

int get_save(char* name) {
    Error error;
    int32_t value = 0;
    orEnd(storeRead(runStore, name, value, error), error);
    return value;
}

int get_save_if_present(char* name, int otherwise) {
    Error error;
    int32_t value = otherwise;
    bool present;
    orEnd(storeReadIfPresent(runStore, name, value, present, error), error);
    return value;
}

void save_val(char* name, int value) {
    Error error;
    orEnd(storeWrite(runStore, name, value, error), error);
}

void init_save() {
    Error error;
    orEnd(storeResetMissing(runStore, error), error);
}
