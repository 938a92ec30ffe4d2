#include "bridge_setup.h"

#include <cstdio>
#include <cstring>

void unitIdFromHost(const char* host, char* unitId, size_t size) {
    size_t n = 0;
    for (const char* c = host; *c != '\0' && n + 1 < size && n < 64; ++c) {
        const char lower = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
        const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
        unitId[n++] = kept ? lower : '_';
    }
    unitId[n] = '\0';
    if (n == 0) std::snprintf(unitId, size, "irbeam");
}

bool stateDirectory(const char* variable, char* dir, size_t size) {
    if (variable == nullptr || variable[0] != '/') return false;
    const size_t length = std::strcspn(variable, ":");
    if (length + 2 > size) return false;
    std::memcpy(dir, variable, length);
    size_t end = length;
    if (dir[end - 1] != '/') dir[end++] = '/';
    dir[end] = '\0';
    return true;
}
