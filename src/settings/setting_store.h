// The settings store: one small text file per setting in one directory.
// "mode" holds one letter and a newline, every other setting a signed
// decimal number and a newline. Work on it is a transaction: begin (open the
// directory and lock it), read and write, commit (flush), end (unlock). Nothing here
// prints or ends the process: every failure comes back as an Error.
#ifndef IRBEAM_SETTING_STORE_H
#define IRBEAM_SETTING_STORE_H

#include <sys/types.h>

#include <cstdint>

#include "error.h"

struct SettingStore {
    const char* dir;     // the directory's path, ending in "/"
    int dirFd;           // -1 outside a transaction, or when the directory is missing
    bool renamed;        // a file was replaced since the directory was last flushed
    bool ownerIdentity;  // root working with the directory owner's file-system ids
    long lockWaitMs;     // how long storeBegin waits for other transactions
};

// How long a run waits for the others before it gives up.
constexpr long STORE_LOCK_WAIT_MS = 10000;

// A store on `dir` (kept, not copied), outside any transaction.
SettingStore settingStoreOn(const char* dir, long lockWaitMs = STORE_LOCK_WAIT_MS);

// Opens the directory and takes an exclusive lock on it, waiting at most
// the store's lockWaitMs for other transactions. As root the path is walked without trusting
// links that an ordinary user controls, and the transaction works with the
// directory owner's file-system identity, so that the files it creates
// belong to that owner. A missing directory is not an error here: the first
// read reports it, as it always has.
bool storeBegin(SettingStore& store, Error& error);

// Flushes the directory when a file was replaced, so that every setting
// written is there for good, and gives back root's file-system identity;
// the lock stays, so that what follows (a frame on the air) is still the
// transaction's own. False when the flush failed: the changes may not
// survive a power cut.
bool storeCommit(SettingStore& store, Error& error);

// Gives back the identity and the lock and closes the directory; on every
// path, after a failure too.
void storeEnd(SettingStore& store);

// Reads one setting by its file name. A missing file is first created with
// its default, as is every other missing one.
bool storeRead(SettingStore& store, const char* name, int32_t& value, Error& error);

// Reads a setting whose file is created only when first set: a missing file
// leaves `present` false and `value` as it is, and resets nothing.
bool storeReadIfPresent(SettingStore& store, const char* name, int32_t& value, bool& present,
                        Error& error);

// Replaces one setting file by a new one holding the value, so that a crash
// leaves the old or the new value.
bool storeWrite(SettingStore& store, const char* name, int32_t value, Error& error);

// Writes the default of every setting file that does not exist yet, in the
// reset's order.
bool storeResetMissing(SettingStore& store, Error& error);

#endif
