/*
 * Keeps one non-blocking inotify descriptor: watchOpen makes it with its watch, watchDrain empties
 * its queue into a single answer, and watchAgain adds a watch to the same descriptor after a loss.
 */
#include "settings_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t WATCHED = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                             IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

int watchOpen(const char* dir) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, dir, WATCHED) < 0) {
        // close may change errno, and the caller is promised the reason the watch failed.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

WatchNews watchDrain(int fd) {
    alignas(inotify_event) char events[4096];
    ssize_t n;
    WatchNews news = WATCH_NOTHING;
    while ((n = read(fd, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            // A loss outranks a change, and later events in the queue do not take it back.
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                news = WATCH_LOST;
            else if (news == WATCH_NOTHING)
                news = WATCH_CHANGED;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return news;
}

bool watchAgain(int fd, const char* dir) { return inotify_add_watch(fd, dir, WATCHED) >= 0; }
