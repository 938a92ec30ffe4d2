// Changes made to the settings directory by others (irbeam's runs, a user,
// a restore), seen through inotify.
#ifndef IRBEAM_SETTINGS_WATCH_H
#define IRBEAM_SETTINGS_WATCH_H

// An inotify descriptor watching `dir`, or -1 with errno set: the watch is
// then all that fails, and the directory's state is read at each command.
int watchOpen(const char* dir);

enum WatchNews { WATCH_NOTHING, WATCH_CHANGED, WATCH_LOST };

// Reads every event waiting. WATCH_LOST when the directory itself was
// removed or moved away.
WatchNews watchDrain(int fd);

// Watches `dir` again once it is back; false while it is not there.
bool watchAgain(int fd, const char* dir);

#endif
