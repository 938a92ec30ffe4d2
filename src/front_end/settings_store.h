// irbeam's settings store as the run has always called it: twelve name
// globals and free functions over one transaction that lasts the whole run,
// in the directory fixed when the program is built or the one configured. Every failure prints its
// message and ends the run with status 1 through end_run, as a run must not
// go on with settings it could not read or keep.
#ifndef IRBEAM_SETTINGS_STORE_H
#define IRBEAM_SETTINGS_STORE_H

#include "setting_table.h"

// The twelve setting names that irbeam's settings functions take, each
// holding the name of its row in the setting table.
extern char name_of_mode[sizeof "mode"];
extern char name_of_tempf[sizeof "tempf"];
extern char name_of_vdir[sizeof "vdir"];
extern char name_of_hdir[sizeof "hdir"];
extern char name_of_light[sizeof "light"];
extern char name_of_turbo[sizeof "turbo"];
extern char name_of_fahr[sizeof "fahr"];
extern char name_of_dry[sizeof "dry"];
extern char name_of_health[sizeof "health"];
extern char name_of_airchange[sizeof "airchange"];
extern char name_of_tdisp[sizeof "tempdisplay"];
extern char name_of_sleep[sizeof "sleep"];

// The name global of a setting that a run reads (index below RESET_COUNT).
char* name_global_of(int index);

// Ends the process with this status; irbeam's main provides it (and a test
// of these functions its own), so that nothing else here ends a process.
[[noreturn]] void end_run(int status);

// The directory of the run's settings instead of the one built in, when the
// configuration names one; before open_settings.
void use_settings_dir(const char* dir);

// Begins the run's transaction (see storeBegin); a second call ends the
// first one before it begins again.
void open_settings();

// Commits the run's transaction: flushes the directory to the disk, so that
// every setting written is there for good, and gives back root's file-system
// identity. The lock is held until the process ends, frame and all, so that
// runs at the same time take turns.
void finish_settings();

// Reads one setting. A missing file is first created with its default, as is
// every other missing one.
int get_save(char* name);

// Reads a setting whose file is created only when first set (fan), or
// gives `otherwise` when there is none; resets nothing.
int get_save_if_present(const char* name, int otherwise);

// Replaces one setting file by a new one holding the value.
void save_val(char* name, int value);

// Writes the default of every setting file that does not exist yet.
void init_save();

#endif
