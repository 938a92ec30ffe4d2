// Root's walk to the settings directory. Each step holds the directory it has
// reached open and looks at the next name relative to it, so nothing can be
// swapped between the check and the use.
#include "trusted_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_LINKS = 40;  // the kernel's own limit for one lookup

struct Step {
    int fd;
    uid_t owner;
};

bool ownerOf(int fd, uid_t& owner) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    owner = st.st_uid;
    return true;
}

bool openStart(bool absolute, Step& at) {
    at.fd = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at.fd < 0) return false;
    if (ownerOf(at.fd, at.owner)) return true;
    close(at.fd);
    at.fd = -1;
    return false;
}

// Copies the next component of `rest` into `name` and moves past it; false
// at the end of the path. A component too long for a file name gives an
// empty `name`.
bool nextName(const char*& rest, char (&name)[NAME_MAX + 1]) {
    while (*rest == '/') ++rest;
    if (*rest == '\0') return false;
    const size_t length = std::strcspn(rest, "/");
    const size_t kept = length <= NAME_MAX ? length : 0;
    std::memcpy(name, rest, kept);
    name[kept] = '\0';
    rest += length;
    return true;
}

// Replaces `pending` with the link's target followed by what was left of
// the path.
bool expandLink(int dirFd, const char* name, const char* rest, char (&pending)[PATH_MAX]) {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(dirFd, name, target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    char expanded[PATH_MAX];
    const int written = std::snprintf(expanded, sizeof expanded, "%s/%s", target, rest);
    if (written < 0 || static_cast<size_t>(written) >= sizeof expanded) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(pending, expanded, sizeof pending);
    return true;
}

// Walks from `at` to the end of `pending`, leaving `at` on the directory
// reached. Returns 0, -1 (errno set) or -2 (refused, reason in `why`).
int walk(Step& at, char (&pending)[PATH_MAX], char* why, size_t whySize) {
    int links = 0;
    const char* rest = pending;
    char name[NAME_MAX + 1];
    while (nextName(rest, name)) {
        if (name[0] == '\0') {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (std::strcmp(name, ".") == 0) continue;
        struct stat st;
        if (fstatat(at.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (S_ISLNK(st.st_mode)) {
            if (at.owner != 0 || st.st_uid != 0) {
                std::snprintf(why, whySize,
                              "%s is a symbolic link that an ordinary user can change", name);
                return -2;
            }
            if (++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (!expandLink(at.fd, name, rest, pending)) return -1;
            rest = pending;
            if (pending[0] == '/') {
                close(at.fd);
                if (!openStart(true, at)) return -1;
            }
            continue;
        }
        Step next;
        // O_NOFOLLOW with O_DIRECTORY: a link swapped in since the look fails here.
        next.fd = openat(at.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next.fd < 0) return -1;
        if (!ownerOf(next.fd, next.owner)) {
            close(next.fd);
            return -1;
        }
        if (at.owner != 0 && next.owner != at.owner) {
            std::snprintf(why, whySize, "%s belongs to user %u but sits in a directory of user %u",
                          name, static_cast<unsigned>(next.owner), static_cast<unsigned>(at.owner));
            close(next.fd);
            return -2;
        }
        close(at.fd);
        at = next;
    }
    return 0;
}

}  // namespace

int open_trusted_dir(const char* path, char* why, size_t whySize) {
    char pending[PATH_MAX];
    const int length = std::snprintf(pending, sizeof pending, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof pending) {
        errno = ENAMETOOLONG;
        return -1;
    }
    Step at;
    if (!openStart(pending[0] == '/', at)) return -1;
    int result = walk(at, pending, why, whySize);
    if (result == 0) result = openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int saved = errno;
    close(at.fd);
    errno = saved;
    return result;
}
