// A file is replaced whole, through a temporary file renamed over it, so a
// crash leaves either the old value or the new one, never an empty file.
#include "setting_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "elapsed.h"
#include "int_text.h"
#include "setting_table.h"
#include "trusted_dir.h"

namespace {

// "." + name + ".new": no setting has a name that starts with a dot.
constexpr size_t TEMP_NAME_SIZE = NAME_MAX + 1;

// A decimal-form file is read up to its first newline, at most 49 characters.
constexpr int LINE_SIZE = 50;

constexpr long LOCK_POLL_MS = 10;

struct Path {
    char text[PATH_MAX];
};

Path pathOf(const SettingStore& store, const char* name) {
    Path path;
    std::snprintf(path.text, sizeof path.text, "%s%s", store.dir, name);
    return path;
}

// A setting read by its letter is kept as that letter, every other one as
// a decimal number.
bool inCharacterForm(const char* name) {
    const SettingRow* row = settingNamed(name);
    return row != nullptr && row->rule == MODE_LETTER;
}

bool failDir(const SettingStore& store, Error& error, const char* what, int cause) {
    return failWith(error, "can't %s %s: %s.\n", what, store.dir, std::strerror(cause));
}

bool lockDir(const SettingStore& store, Error& error) {
    const timespec start = monotonicNow();
    const timespec poll = {0, LOCK_POLL_MS * 1000000};
    while (flock(store.dirFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failDir(store, error, "lock", errno);
        if (usSince(start) >= store.lockWaitMs * 1000LL)
            return failWithCode(error, ERROR_BUSY,
                                "can't lock %s: other runs kept it busy for %g seconds.\n",
                                store.dir, static_cast<double>(store.lockWaitMs) / 1000.0);
        nanosleep(&poll, nullptr);
    }
    return true;
}

// setfsuid and setfsgid report only the previous id; asking again with an
// id that cannot be set (-1) tells whether the change took.
bool setFsIds(uid_t uid, gid_t gid) {
    setfsgid(gid);
    setfsuid(uid);
    return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid &&
           static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}

// Files that a root transaction creates or replaces then belong to the
// directory's owner, who can go on without root.
bool takeOwnersIdentity(SettingStore& store, Error& error) {
    struct stat st;
    if (fstat(store.dirFd, &st) != 0) return failDir(store, error, "open", errno);
    if (st.st_uid == 0 && st.st_gid == 0) return true;
    store.ownerIdentity = true;  // whatever took, it is undone at the end
    if (setFsIds(st.st_uid, st.st_gid)) return true;
    return failWith(error, "can't work in %s as its owner (user %u, group %u).\n", store.dir,
                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
}

void giveBackIdentity(SettingStore& store) {
    if (!store.ownerIdentity) return;
    setFsIds(0, 0);
    store.ownerIdentity = false;
}

// What stands at a setting's name when it is not a regular file; O_NOFOLLOW
// says so of a link with ELOOP.
constexpr int NOT_REGULAR = -1;

const char* readFailure(int cause) {
    return cause == NOT_REGULAR || cause == ELOOP ? "not a regular file" : std::strerror(cause);
}

// Opens a setting file for reading; only a regular file will do, and the
// open never blocks (a FIFO planted under a setting's name would). -1 with
// the cause in `cause` when it cannot be opened.
int openForReading(const SettingStore& store, const char* name, int& cause) {
    cause = ENOENT;
    if (store.dirFd < 0) return -1;
    const int fd = openat(store.dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    cause = errno;
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    cause = S_ISREG(st.st_mode) ? errno : NOT_REGULAR;
    close(fd);
    return -1;
}

bool exists(const SettingStore& store, const char* name) {
    struct stat st;
    return store.dirFd >= 0 &&
           (fstatat(store.dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT);
}

// Up to `size` - 1 bytes from the start of the file, NUL-terminated.
ssize_t readStart(int fd, char* buffer, size_t size) {
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buffer[got] = '\0';
    return static_cast<ssize_t>(got);
}

bool writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

enum WriteResult { WRITTEN, CANNOT_OPEN, CANNOT_WRITE, NO_NEW_FILES };

// A replaced regular file keeps its own permissions. Anything else at the
// name (a link's 0777 says nothing) leaves the new file at 0666 less the
// umask, as openat made it.
bool keepPermissions(const SettingStore& store, int fd, const char* name) {
    struct stat old;
    if (fstatat(store.dirFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return !S_ISREG(old.st_mode) || fchmod(fd, old.st_mode & 0777) == 0;
}

WriteResult replaceFile(SettingStore& store, const char* name, const char* text, size_t length) {
    if (store.dirFd < 0) return CANNOT_OPEN;
    char temp[TEMP_NAME_SIZE];
    std::snprintf(temp, sizeof temp, ".%s.new", name);
    unlinkat(store.dirFd, temp, 0);  // left by a run that died before its rename
    const int fd =
        openat(store.dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? NO_NEW_FILES : CANNOT_OPEN;
    bool ok = writeAll(fd, text, length) && keepPermissions(store, fd, name) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(store.dirFd, temp, store.dirFd, name) == 0) {
        store.renamed = true;
        return WRITTEN;
    }
    unlinkat(store.dirFd, temp, 0);
    return CANNOT_WRITE;
}

// A directory that refuses new files may still hold writable setting files;
// those can only be rewritten where they are. The new text goes over the old
// first and the file is shortened after, so that at every moment it reads
// as the old value or the new one: a first line that is cut short never
// arises, since the new text ends with its own newline.
WriteResult rewriteInPlace(const SettingStore& store, const char* name, const char* text,
                           size_t length) {
    const int fd =
        openat(store.dirFd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return CANNOT_OPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CANNOT_OPEN;
    }
    bool ok = writeAll(fd, text, length) && ftruncate(fd, static_cast<off_t>(length)) == 0 &&
              fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok ? WRITTEN : CANNOT_WRITE;
}

}  // namespace

SettingStore settingStoreOn(const char* dir, long lockWaitMs) {
    return {dir, -1, false, false, lockWaitMs};
}

bool storeBegin(SettingStore& store, Error& error) {
    store.renamed = false;
    store.ownerIdentity = false;
    char why[200];
    store.dirFd = geteuid() == 0 ? open_trusted_dir(store.dir, why, sizeof why)
                                 : open(store.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (store.dirFd == -2) {
        store.dirFd = -1;
        return failWith(error, "refusing the settings directory %s as root: %s.\n", store.dir, why);
    }
    if (store.dirFd < 0) return errno == ENOENT || failDir(store, error, "open", errno);
    if (!lockDir(store, error) || (geteuid() == 0 && !takeOwnersIdentity(store, error))) {
        storeEnd(store);
        return false;
    }
    return true;
}

bool storeCommit(SettingStore& store, Error& error) {
    const bool flushed = !store.renamed || fsync(store.dirFd) == 0;
    store.renamed = false;
    giveBackIdentity(store);
    return flushed || failWith(error, "can't write %s.\n", store.dir);
}

void storeEnd(SettingStore& store) {
    store.renamed = false;
    giveBackIdentity(store);
    if (store.dirFd < 0) return;
    flock(store.dirFd, LOCK_UN);
    close(store.dirFd);
    store.dirFd = -1;
}

namespace {

// Reads one setting; a missing file is reset first when `reset` is set, and
// otherwise leaves `present` false and the value as it is.
bool readSetting(SettingStore& store, const char* name, bool reset, int32_t& value, bool& present,
                 Error& error) {
    int cause;
    int fd = openForReading(store, name, cause);
    present = !(fd < 0 && cause == ENOENT && !reset);
    if (!present) return true;
    if (fd < 0 && cause == ENOENT) {
        if (!storeResetMissing(store, error)) return false;
        fd = openForReading(store, name, cause);
    }
    if (fd < 0)
        return failWith(error, "can't open %s for reading: %s.\n", pathOf(store, name).text,
                        readFailure(cause));
    char line[LINE_SIZE];
    // A decimal file is read as fgets would: its first line, newline included.
    const ssize_t got = readStart(fd, line, inCharacterForm(name) ? 2 : sizeof line);
    close(fd);
    if (got < 0) return failWith(error, "can't read %s.\n", pathOf(store, name).text);
    if (inCharacterForm(name)) {
        value = got == 0 ? -1 : static_cast<unsigned char>(line[0]);
    } else {
        line[std::strcspn(line, "\n")] = '\0';
        value = int_from_text(line);
    }
    return true;
}

}  // namespace

bool storeRead(SettingStore& store, const char* name, int32_t& value, Error& error) {
    bool present;
    return readSetting(store, name, true, value, present, error);
}

bool storeReadIfPresent(SettingStore& store, const char* name, int32_t& value, bool& present,
                        Error& error) {
    return readSetting(store, name, false, value, present, error);
}

bool storeWrite(SettingStore& store, const char* name, int32_t value, Error& error) {
    char text[16];
    const int length = inCharacterForm(name) ? std::snprintf(text, sizeof text, "%c\n", value)
                                             : std::snprintf(text, sizeof text, "%d\n", value);
    const size_t size = static_cast<size_t>(length);
    WriteResult result = replaceFile(store, name, text, size);
    if (result == NO_NEW_FILES) result = rewriteInPlace(store, name, text, size);
    if (result == CANNOT_OPEN)
        return failWith(error, "can't open %s for writing.\n", pathOf(store, name).text);
    if (result == CANNOT_WRITE)
        return failWith(error, "can't write %s.\n", pathOf(store, name).text);
    return true;
}

bool storeResetMissing(SettingStore& store, Error& error) {
    for (int place = 0; place < RESET_COUNT; ++place) {
        const SettingRow& row = settingAtResetPlace(place);
        if (!exists(store, row.name) && !storeWrite(store, row.name, row.defaultValue, error))
            return false;
    }
    return true;
}
