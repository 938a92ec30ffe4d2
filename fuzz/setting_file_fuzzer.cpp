// A setting file's bytes as the store reads them: any regular file reads as a
// value, and that value written and read again is itself (the mode file keeps
// its low 8 bits).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "setting_store.h"
#include "setting_table.h"

namespace {

// In memory where the machine has it: every write is flushed.
std::string scratch() {
    char shm[] = "/dev/shm/irbeam-fuzz-XXXXXX";
    char tmp[] = "/tmp/irbeam-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (dir == nullptr) dir = mkdtemp(tmp);
    CHECK(dir != nullptr);
    return std::string(dir) + "/";
}

void put(int dirFd, const char* name, const uint8_t* data, size_t size) {
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    CHECK(fd >= 0);
    CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    CHECK(close(fd) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = scratch();
    static const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    SettingStore store = settingStoreOn(dir.c_str());
    Error error;
    CHECK(storeBegin(store, error));
    for (const char* name : {settingTable[S_TEMPF].name, settingTable[S_MODE].name}) {
        put(dirFd, name, data, size);
        int32_t value = 0;
        CHECK(storeRead(store, name, value, error));
        const bool mode = name == settingTable[S_MODE].name;
        if (mode) CHECK(value >= -1 && value <= 255);
        CHECK(storeWrite(store, name, value, error));
        int32_t again = 0;
        CHECK(storeRead(store, name, again, error));
        CHECK(again == (mode ? (value & 0xFF) : value));
    }
    storeEnd(store);
    return 0;
}
