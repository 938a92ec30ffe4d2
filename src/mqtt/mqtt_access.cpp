/*
 * Settles TLS, port, keep-alive and password from the configuration. TLS is decided first, because
 * the default port and the password check rest on it. The pointer to the password stays null until
 * the checks have passed.
 */
#include "mqtt_access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool isLoopbackHost(const char* host) {
    if (std::strcmp(host, "localhost") == 0) return true;
    in_addr v4;
    if (inet_pton(AF_INET, host, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool readPasswordFile(const char* path, char* password, Error& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat can
    // refuse it.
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
    // A line of 65535 bytes and its newline pass; 65536 bytes without one fill the buffer up to
    // its NUL and are refused.
    if (line > PASSWORD_LIMIT)
        return failWith(error, "%s: the password is longer than %zu bytes\n", path, PASSWORD_LIMIT);
    password[line] = '\0';
    return true;
}

bool mqttAccess(const MqttConfig& m, const char* program, MqttAccess& access, Error& error) {
    access.tls = m.caFile[0] != '\0' || m.tls == TLS_ON;
    access.port = static_cast<uint16_t>(m.port != 0 ? m.port : access.tls ? 8883 : 1883);
    access.keepalive = m.keepalive != 0 ? m.keepalive : DEFAULT_KEEPALIVE_S;
    access.password = nullptr;
    access.passwordText[0] = '\0';
    if (m.passwordFile[0] == '\0') return true;
    if (!readPasswordFile(m.passwordFile, access.passwordText, error)) return false;
    if (!access.tls && !isLoopbackHost(m.host) && !m.allowPlaintext) {
        mqttAccessForget(access);
        return failWith(error,
                        "%s: the password would go to %s unencrypted: set mqtt_ca_file or "
                        "mqtt_tls = on, or mqtt_allow_plaintext = yes\n",
                        program, m.host);
    }
    // This points into the structure itself, so a plain copy of it would still point at the
    // original's text.
    access.password = access.passwordText;
    return true;
}

void mqttAccessForget(MqttAccess& access) {
    // The whole buffer is wiped, since bytes after the password's line may have been read too;
    // unlike memset, explicit_bzero is not optimised away.
    explicit_bzero(access.passwordText, sizeof access.passwordText);
    access.password = nullptr;
}
