// The settings store: one small text file per setting in the settings
// directory, which is fixed when the program is built.
#ifndef IRBEAM_SETTINGS_STORE_H
#define IRBEAM_SETTINGS_STORE_H

// Each name is both the setting's name and its file name.
extern char name_of_mode[];
extern char name_of_tempf[];
extern char name_of_vdir[];
extern char name_of_hdir[];
extern char name_of_light[];
extern char name_of_turbo[];
extern char name_of_fahr[];
extern char name_of_dry[];
extern char name_of_health[];
extern char name_of_airchange[];
extern char name_of_tdisp[];
extern char name_of_sleep[];

// Waits (at most 10 s) for an exclusive lock on the settings directory and
// holds it until the process ends, so that concurrent runs never see a file
// that another run has just truncated. Ends the process with status 1 on
// timeout. Without a directory to lock it does nothing: the first read then
// reports the missing directory.
void lock_settings();

// Reads one setting. A file that cannot be opened resets all twelve files to
// their defaults first; ends the process with status 1 when that cannot help.
int get_save(char* name);

// Writes one setting, replacing the file's content; ends the process with
// status 1 when the file cannot be opened or written.
void save_val(char* name, int value);

// Writes all twelve defaults.
void init_save();

#endif
