/*
 * Formats the MQTT topics into fixed buffers: the unit's own under the base written first, Home
 * Assistant's under the discovery prefix.
 */
#include "bridge_topics.h"

#include <cstdio>
#include <cstring>

bool setUpTopics(BridgeTopics& t, const MqttConfig& m, const char* unitId) {
    const int n = std::snprintf(t.base, sizeof t.base, "%s/%s", m.baseTopic, unitId);
    std::snprintf(t.availability, sizeof t.availability, "%s/availability", t.base);
    std::snprintf(t.state, sizeof t.state, "%s/state", t.base);
    std::snprintf(t.set, sizeof t.set, "%s/set", t.base);
    std::snprintf(t.setFields, sizeof t.setFields, "%s/set/+", t.base);
    std::snprintf(t.irSend, sizeof t.irSend, "%s/ir/send", t.base);
    std::snprintf(t.irReceived, sizeof t.irReceived, "%s/ir/received", t.base);
    std::snprintf(t.birth, sizeof t.birth, "%s/status", m.discoveryPrefix);
    std::snprintf(t.discovery, sizeof t.discovery, "%s/device/%s/config", m.discoveryPrefix,
                  unitId);
    std::snprintf(t.irDiscovery, sizeof t.irDiscovery, "%s/device/%s_ir/config", m.discoveryPrefix,
                  unitId);
    // Counts the slash after "set" too, so a field's name starts at this offset: 8 for
    // "a/b/set/light".
    t.setPrefixLength = std::strlen(t.set) + 1;
    // snprintf returns the length the text needed, so a cut base shows as n reaching the buffer's
    // size.
    return n > 0 && static_cast<size_t>(n) < sizeof t.base;
}
