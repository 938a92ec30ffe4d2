// Opens a directory for root without following links that an ordinary user
// could change.
#ifndef IRBEAM_TRUSTED_DIR_H
#define IRBEAM_TRUSTED_DIR_H

#include <cstddef>

// Walks `path` one component at a time from "/" (or from the current folder
// for a relative path). A symbolic link is followed only when root owns both
// the link and the directory it sits in; a step from a directory that an
// ordinary user owns into one that anybody else owns is refused, since that
// user could swap it for another. Returns the directory opened for reading;
// -1 with errno set when a component cannot be reached (ENOENT: the path does
// not exist); -2 with the reason written to `why` when the walk is refused.
int open_trusted_dir(const char* path, char* why, size_t whySize);

#endif
