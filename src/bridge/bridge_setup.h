// What the bridge is given to run, below its loop, and the defaults that
// come before it connects: its unit id and its settings directory.
#ifndef IRBEAM_BRIDGE_SETUP_H
#define IRBEAM_BRIDGE_SETUP_H

#include <cstddef>
#include <cstdint>

#include "config_file.h"
#include "lirc_receiver.h"
#include "transmitter.h"
#include "unit_commands.h"

struct BridgeSetup {
    const MqttConfig* mqtt;
    BridgeRules rules;
    const char* settingsDir;  // ending in "/"
    TransmitterSetup transmitter;
    const EmitterConfig* emitter;
    ReceiverSetup receiver;
    const char* password;  // null: none
    const char* unitId;
    const char* clientId;
    bool tls;
    uint16_t port;
    int keepalive;  // seconds
};

// The unit id from the host name: lower case, anything but a to z, 0 to 9
// and "_" as "_", at most 64 characters; "irbeam" when there is none.
void unitIdFromHost(const char* host, char* unitId, size_t size);

// The settings directory that systemd made for the service
// ($STATE_DIRECTORY: the first of its paths, with a "/" added). False when
// there is none, or it is not a full path that fits.
bool stateDirectory(const char* variable, char* dir, size_t size);

#endif
