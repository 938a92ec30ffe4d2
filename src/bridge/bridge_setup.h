// The checks and defaults that come before the bridge connects: its unit id,
// whether a host is this machine, and the password file.
#ifndef IRBEAM_BRIDGE_SETUP_H
#define IRBEAM_BRIDGE_SETUP_H

#include <cstddef>

#include "error.h"

// The unit id from the host name: lower case, anything but a to z, 0 to 9
// and "_" as "_", at most 64 characters; "irbeam" when there is none.
void unitIdFromHost(const char* host, char* unitId, size_t size);

// True for "localhost" and addresses in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const char* host);

// The longest password MQTT carries, and room to read one: a byte beyond
// it tells one that is too long, and the NUL.
constexpr size_t PASSWORD_LIMIT = 65535;
constexpr size_t PASSWORD_BUFFER = PASSWORD_LIMIT + 2;

// Reads the password, its first line alone, from a regular file that only its
// owner may read, without waiting on it (a FIFO is refused), into
// PASSWORD_BUFFER bytes. False with the reason otherwise.
bool readPasswordFile(const char* path, char* password, Error& error);

// The settings directory that systemd made for the service
// ($STATE_DIRECTORY: the first of its paths, with a "/" added). False when
// there is none, or it is not a full path that fits.
bool stateDirectory(const char* variable, char* dir, size_t size);

#endif
