#include "bridge_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool isLoopbackHost(const char* host) {
    if (std::strcmp(host, "localhost") == 0) return true;
    in_addr v4;
    if (inet_pton(AF_INET, host, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool readPasswordFile(const char* path, char* password, Error& error) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failWith(error, "%s: %s\n", path, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return failWith(error, "%s is not a regular file\n", path);
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        close(fd);
        return failWith(error,
                        "%s can be read by group or others: a password file must be its owner's "
                        "alone (chmod 600 %s)\n",
                        path, path);
    }
    size_t length = 0;
    ssize_t n = 1;
    while (n != 0 && length < PASSWORD_BUFFER - 1) {
        n = read(fd, password + length, PASSWORD_BUFFER - 1 - length);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) length += static_cast<size_t>(n);
    }
    close(fd);
    if (n < 0) return failWith(error, "%s: %s\n", path, std::strerror(errno));
    password[length] = '\0';
    const size_t line = std::strcspn(password, "\r\n");
    if (line > PASSWORD_LIMIT)
        return failWith(error, "%s: the password is longer than %zu bytes\n", path, PASSWORD_LIMIT);
    password[line] = '\0';
    return true;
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
