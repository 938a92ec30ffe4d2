// The run's transaction is the one piece of state here; only irbeam's own
// run uses these functions, once each per process step.
#include "settings_store.h"

#include "setting_store.h"

#ifndef IRBEAM_SETTINGS_DIR
#error "IRBEAM_SETTINGS_DIR must name the settings directory, with a trailing slash"
#endif

char name_of_mode[] = "mode";
char name_of_tempf[] = "tempf";
char name_of_vdir[] = "vdir";
char name_of_hdir[] = "hdir";
char name_of_light[] = "light";
char name_of_turbo[] = "turbo";
char name_of_fahr[] = "fahr";
char name_of_dry[] = "dry";
char name_of_health[] = "health";
char name_of_airchange[] = "airchange";
char name_of_tdisp[] = "tempdisplay";
char name_of_sleep[] = "sleep";

// How long a run waits for the others; a test build waits less.
#ifndef IRBEAM_LOCK_WAIT_MS
#define IRBEAM_LOCK_WAIT_MS STORE_LOCK_WAIT_MS
#endif

namespace {

// In the order of the setting table's rows.
char* const nameGlobals[RESET_COUNT] = {
    name_of_mode,  name_of_light, name_of_fahr,   name_of_turbo,     name_of_vdir,  name_of_hdir,
    name_of_tempf, name_of_dry,   name_of_health, name_of_airchange, name_of_sleep, name_of_tdisp,
};

// Constant-initialised: nothing runs before main.
SettingStore runStore = settingStoreOn(IRBEAM_SETTINGS_DIR, IRBEAM_LOCK_WAIT_MS);

void orEnd(bool ok, const Error& error) {
    if (ok) return;
    printError(error);
    end_run(1);
}

}  // namespace

char* name_global_of(int index) { return nameGlobals[index]; }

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

int get_save_if_present(const char* name, int otherwise) {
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
