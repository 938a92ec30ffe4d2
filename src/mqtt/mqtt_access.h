// How a program reaches the broker, from the configuration: TLS or not, the
// port and the keep-alive, and the password, read from its file, which goes
// unencrypted only to this machine or where the user allowed it.
#ifndef IRBEAM_MQTT_ACCESS_H
#define IRBEAM_MQTT_ACCESS_H

#include <cstddef>
#include <cstdint>

#include "config_file.h"
#include "error.h"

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

struct MqttAccess {
    bool tls;
    uint16_t port;
    int keepalive;         // seconds
    const char* password;  // null: none; else `passwordText`
    char passwordText[PASSWORD_BUFFER];
};

// Fills `access` from the MQTT keys; false with the reason (the program's
// name first) when the password cannot be read or would go out in the clear.
bool mqttAccess(const MqttConfig& mqtt, const char* program, MqttAccess& access, Error& error);

// Wipes the password from memory.
void mqttAccessForget(MqttAccess& access);

#endif
