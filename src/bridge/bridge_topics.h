// The bridge's topics: T (base_topic/unit_id) and its suffixes, Home
// Assistant's birth topic and the two discovery messages.
#ifndef IRBEAM_BRIDGE_TOPICS_H
#define IRBEAM_BRIDGE_TOPICS_H

#include <cstddef>

#include "config_file.h"

constexpr size_t TOPIC_SIZE = 1200;  // two configured texts of at most 510 and a suffix

struct BridgeTopics {
    char base[TOPIC_SIZE - 16];  // T, with room left for its suffixes
    char availability[TOPIC_SIZE], state[TOPIC_SIZE], set[TOPIC_SIZE], setFields[TOPIC_SIZE];
    char irSend[TOPIC_SIZE], irReceived[TOPIC_SIZE], birth[TOPIC_SIZE];
    // The climate, switches and select; the infrared emitter and receiver,
    // apart, so that a Home Assistant without the infrared platform refuses
    // only them.
    char discovery[TOPIC_SIZE], irDiscovery[TOPIC_SIZE];
    size_t setPrefixLength;  // of "T/set/"
};

// False when base_topic and unit_id make too long a topic.
bool setUpTopics(BridgeTopics& topics, const MqttConfig& mqtt, const char* unitId);

#endif
