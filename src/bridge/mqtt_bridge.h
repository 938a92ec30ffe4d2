// irbeam-mqtt's event loop: one poll() over the broker's socket, the
// settings directory's changes, the LIRC receiver, a blaster's socket and
// name lookup while they are open, and the stop signals, reconnecting for
// ever.
#ifndef IRBEAM_MQTT_BRIDGE_H
#define IRBEAM_MQTT_BRIDGE_H

#include <signal.h>

#include "bridge_setup.h"

// The signals that stop the bridge: SIGTERM, SIGINT and SIGHUP (a terminal
// that closes ends a bridge started by hand as cleanly as systemd does).
sigset_t bridgeStopSignals();

// Runs until one of the stop signals, which the caller has blocked; returns the
// exit status (1 when the start fails: the settings cannot be read, the
// client cannot be set up, a named receiver cannot receive).
int runBridge(const BridgeSetup& setup);

#endif
