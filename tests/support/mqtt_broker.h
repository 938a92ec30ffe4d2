// A real mosquitto for the tests and the benchmarks: its configuration
// written into a folder of the caller's, started on free loopback ports,
// its log read on without blocking, stopped and started again on the same
// ports. With `secured`, passwords, an ACL and a TLS listener whose
// certificates the caller has put in the folder.
#ifndef IRBEAM_TESTS_MQTT_BROKER_H
#define IRBEAM_TESTS_MQTT_BROKER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "free_port.h"

// Whether something listens on the loopback port.
bool portOpen(uint16_t port);

struct MqttBroker {
    std::string program;  // mosquitto's path
    std::string dir;      // its configuration, and in secured mode its certificates
    bool secured = false;
    std::string extra;  // more configuration lines for the open listener (an ACL)
    uint16_t port = freePort();
    uint16_t tlsPort = freePort();
    pid_t pid = -1;
    int logFd = -1;   // its standard error
    std::string log;  // what it has logged so far

    // Writes the configuration, starts mosquitto and waits for its port; false
    // when it never opens.
    bool start(std::chrono::milliseconds patience = std::chrono::seconds(30));
    void stop();
    const std::string& readLog();
    size_t logCount(const std::string& text);
    ~MqttBroker() { stop(); }
};

#endif
