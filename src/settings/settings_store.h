// The settings store: one small text file per setting in the settings
// directory, which is fixed when the program is built.
#ifndef IRBEAM_SETTINGS_STORE_H
#define IRBEAM_SETTINGS_STORE_H

// Each name is both the setting's name and its file name; the sizes let
// the store size its paths.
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

// Opens the settings directory once and takes an exclusive lock on it (waiting
// at most 10 s for other runs), held until the process ends, so that runs at
// the same time never mix their changes. As root the path is walked without
// trusting links that an ordinary user controls, and the run takes the
// directory owner's file-system identity until finish_settings, so that the
// files it creates belong to that owner. A missing directory is left to the
// first read to report; every other failure ends the process with status 1.
void open_settings();

// Flushes the directory to the disk, so that every setting written is there
// for good, and gives back root's file-system identity. Ends the process with
// status 1 when the flush fails.
void finish_settings();

// Reads one setting. A missing file is first created with its default, as is
// every other missing one; any other failure to open it (not a regular file,
// no permission) ends the process with status 1 and changes nothing.
int get_save(char* name);

// Replaces one setting file by a new one holding the value, so that a crash
// leaves the old or the new value; ends the process with status 1 when the
// file cannot be written.
void save_val(char* name, int value);

// Writes the default of every setting file that does not exist yet.
void init_save();

#endif
