// irbeam-mqtt: the air conditioner as a Home Assistant device over MQTT. It
// keeps the same settings and sends through the same transmitter as irbeam.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_file.h"
#include "log_line.h"
#include "mqtt_access.h"
#include "mqtt_bridge.h"

#ifndef IRBEAM_CONFIG_FILE
#error "IRBEAM_CONFIG_FILE must name the configuration file"
#endif
#ifndef IRBEAM_SETTINGS_DIR
#error "IRBEAM_SETTINGS_DIR must name the settings directory"
#endif

namespace {

const char USAGE[] = "usage: irbeam-mqtt [-c FILE]\n";

// The configuration file: -c FILE, else IRBEAM_CONFIG, else the one built in.
bool configArgument(int argc, char** argv, const char*& named) {
    named = std::getenv("IRBEAM_CONFIG");
    int option;
    while ((option = getopt(argc, argv, "c:")) != -1) {
        if (option != 'c') return false;
        named = optarg;
    }
    return optind == argc;
}

}  // namespace

int main(int argc, char** argv) {
    const char* named;
    if (!configArgument(argc, argv, named)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    Config config;
    Error error;
    if (!loadConfig(IRBEAM_CONFIG_FILE, named, config, error)) return statusAfter(error, 1);
    const MqttConfig& m = config.mqtt;
    if (m.host[0] == '\0') {
        logLine(PRIORITY_ERROR, "irbeam-mqtt: no mqtt_host in %s\n",
                configPath(IRBEAM_CONFIG_FILE, named));
        return 1;
    }
    const char* lircDevice;
    if (!lircDeviceChoice(config, std::getenv("IRBEAM_LIRC_DEVICE"), lircDevice, error))
        return statusAfter(error, 1);
    MqttAccess access;
    if (!mqttAccess(m, "irbeam-mqtt", access, error)) return statusAfter(error, 1);
    // A systemd template's instance (one unit per room) names the unit;
    // otherwise the host does.
    char unitId[CONFIG_VALUE_SIZE];
    const char* instance = std::getenv("IRBEAM_INSTANCE");
    if (m.unitId[0] != '\0') {
        std::snprintf(unitId, sizeof unitId, "%s", m.unitId);
    } else if (instance != nullptr && instance[0] != '\0') {
        unitIdFromHost(instance, unitId, sizeof unitId);
    } else {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        unitIdFromHost(host, unitId, sizeof unitId);
    }
    char stateDir[CONFIG_VALUE_SIZE];
    const char* settingsDir =
        config.settingsDir[0] != '\0' ? config.settingsDir
        : stateDirectory(std::getenv("STATE_DIRECTORY"), stateDir, sizeof stateDir)
            ? stateDir
            : IRBEAM_SETTINGS_DIR;
    char clientId[CONFIG_VALUE_SIZE + 8];
    if (m.clientId[0] != '\0')
        std::snprintf(clientId, sizeof clientId, "%s", m.clientId);
    else
        std::snprintf(clientId, sizeof clientId, "irbeam-%s", unitId);

    // The stop signals arrive through the loop, never in the middle of a
    // frame or a settings write.
    const sigset_t stops = bridgeStopSignals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const BridgeSetup setup{&m,
                            {config.setpoint, config.turbo},
                            settingsDir,
                            transmitterSetup(lircDevice, config.gpio),
                            &config.emitter,
                            receiverSetup(config.lircReceiver),
                            access.password,
                            unitId,
                            clientId,
                            access.tls,
                            access.port,
                            access.keepalive};
    const int status = runBridge(setup);
    mqttAccessForget(access);
    return status;
}
