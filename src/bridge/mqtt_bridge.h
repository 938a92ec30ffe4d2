// irbeam-mqtt's event loop: one poll() over the broker's socket, the
// settings directory's changes and the stop signals, reconnecting for ever.
#ifndef IRBEAM_MQTT_BRIDGE_H
#define IRBEAM_MQTT_BRIDGE_H

#include "bridge_state.h"
#include "config_file.h"
#include "transmitter.h"

struct BridgeSetup {
    const MqttConfig* mqtt;
    BridgeRules rules;
    const char* settingsDir;  // ending in "/"
    TransmitterSetup transmitter;
    const char* password;  // null: none
    const char* unitId;
    const char* clientId;
    bool tls;
    uint16_t port;
};

// The unit id from the host name: lower case, anything but a to z, 0 to 9
// and "_" as "_", at most 64 characters; "irbeam" when there is none.
void unitIdFromHost(const char* host, char* unitId, size_t size);

// True for "localhost" and addresses in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const char* host);

// Reads the password, its first line alone, from a file that only its owner
// may read. False with the reason otherwise.
bool readPasswordFile(const char* path, char* password, size_t size, Error& error);

// Runs until SIGTERM or SIGINT, which the caller has blocked; returns the
// exit status (1 when the start fails: the settings cannot be read, the
// client cannot be set up).
int runBridge(const BridgeSetup& setup);

#endif
