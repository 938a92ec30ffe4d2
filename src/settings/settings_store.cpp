// Settings files: "mode" holds one letter and a newline, every other setting a
// signed decimal number and a newline.
#include "settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "int_text.h"

#ifndef IRBEAM_SETTINGS_DIR
#error "IRBEAM_SETTINGS_DIR must name the settings directory, with a trailing slash"
#endif

char name_of_mode[] = "mode";
char name_of_tempf[] = "tempf";
char name_of_vdir[] = "vdir";
char name_of_hdir[] = "hdir";
char name_of_light[] = "light";
char name_of_turbo[] = "turbo";
char name_of_fahr[] = "fahr";
char name_of_dry[] = "dry";
char name_of_health[] = "health";
char name_of_airchange[] = "airchange";
char name_of_tdisp[] = "tempdisplay";
char name_of_sleep[] = "sleep";

namespace {

const char settingsDir[] = IRBEAM_SETTINGS_DIR;

// Sized from the directory chosen at build time, so any length fits.
constexpr size_t PATH_SIZE =
    sizeof settingsDir - 1 +
    std::max({sizeof name_of_mode, sizeof name_of_tempf, sizeof name_of_vdir, sizeof name_of_hdir,
              sizeof name_of_light, sizeof name_of_turbo, sizeof name_of_fahr, sizeof name_of_dry,
              sizeof name_of_health, sizeof name_of_airchange, sizeof name_of_tdisp,
              sizeof name_of_sleep});

// A decimal-form file is read up to its first newline, at most 49 characters.
constexpr int LINE_SIZE = 50;

constexpr long LOCK_TIMEOUT_MS = 10000;
constexpr long LOCK_POLL_MS = 10;

struct Default {
    char* name;
    int value;
};

// The order in which a reset writes the files.
const Default defaults[] = {
    {name_of_fahr, 1},   {name_of_tempf, 77},    {name_of_mode, 'c'}, {name_of_vdir, 1},
    {name_of_hdir, 0},   {name_of_light, 1},     {name_of_turbo, 0},  {name_of_dry, 0},
    {name_of_health, 0}, {name_of_airchange, 0}, {name_of_tdisp, 1},  {name_of_sleep, 0},
};

struct Path {
    char text[PATH_SIZE];
};

Path pathOf(const char* name) {
    Path path;
    std::snprintf(path.text, sizeof path.text, "%s%s", settingsDir, name);
    return path;
}

bool isModeName(const char* name) { return std::strcmp(name, "mode") == 0; }

// The program runs as root while the directory belongs to an ordinary user:
// a setting file replaced by a symbolic link must not redirect a root write,
// so links are never followed.
FILE* openSetting(const Path& path, bool forWriting) {
    int flags = O_NOFOLLOW | O_CLOEXEC | (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    int fd = open(path.text, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, forWriting ? "w" : "r");
    if (file == nullptr) close(fd);
    return file;
}

[[noreturn]] void fail(const char* format, const Path& path) {
    std::fprintf(stderr, format, path.text);
    std::exit(1);
}

long msSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

void lock_settings() {
    int fd = open(settingsDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec poll = {0, LOCK_POLL_MS * 1000000};
    // The descriptor stays open on purpose: the lock lasts until the process ends.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without flock support: run as the program always could.
        if (errno != EWOULDBLOCK) return;
        if (msSince(start) >= LOCK_TIMEOUT_MS) {
            std::fprintf(stderr, "can't lock %s: another run has held it for 10 seconds.\n",
                         settingsDir);
            std::exit(1);
        }
        nanosleep(&poll, nullptr);
    }
}

int get_save(char* name) {
    const Path path = pathOf(name);
    FILE* file = openSetting(path, false);
    if (file == nullptr) {
        init_save();
        file = openSetting(path, false);
        if (file == nullptr) fail("can't open %s for reading.\n", path);
    }
    int value = 0;
    if (isModeName(name)) {
        value = std::fgetc(file);
    } else {
        char line[LINE_SIZE];
        if (std::fgets(line, sizeof line, file) != nullptr) value = int_from_text(line);
    }
    std::fclose(file);
    return value;
}

void save_val(char* name, int value) {
    const Path path = pathOf(name);
    FILE* file = openSetting(path, true);
    if (file == nullptr) fail("can't open %s for writing.\n", path);
    bool written = (isModeName(name) ? std::fprintf(file, "%c\n", value)
                                     : std::fprintf(file, "%d\n", value)) >= 0;
    // The data reaches the file only at the flush inside fclose: check both.
    if (std::fclose(file) != 0) written = false;
    if (!written) fail("can't write %s.\n", path);
}

void init_save() {
    for (const Default& d : defaults) save_val(d.name, d.value);
}
