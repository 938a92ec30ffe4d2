// irbeam-mqtt's event loop: one poll() over the broker's socket, the
// settings directory's changes and the stop signals, reconnecting for ever.
#ifndef IRBEAM_MQTT_BRIDGE_H
#define IRBEAM_MQTT_BRIDGE_H

#include "bridge_setup.h"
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

// Runs until SIGTERM or SIGINT, which the caller has blocked; returns the
// exit status (1 when the start fails: the settings cannot be read, the
// client cannot be set up).
int runBridge(const BridgeSetup& setup);

#endif
