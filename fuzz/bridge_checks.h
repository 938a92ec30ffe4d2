// What every bridge target asserts of a state it made: each setting within
// what the unit knows, and a state that is JSON again with a temperature in
// range.
#ifndef IRBEAM_FUZZ_BRIDGE_CHECKS_H
#define IRBEAM_FUZZ_BRIDGE_CHECKS_H

#include <cjson/cJSON.h>

#include "bridge_state.h"
#include "fuzz_check.h"

inline void checkSettings(const UnitState& state) {
    for (int i = 0; i < SETTING_COUNT; ++i) CHECK(settingKnows(settingTable[i], state.setting[i]));
}

inline void checkState(const UnitState& state, const BridgeRules& rules) {
    char* json = stateJson(state, rules, "sent", "mqtt");
    CHECK(json != nullptr);
    cJSON* root = cJSON_Parse(json);
    CHECK(root != nullptr);
    const cJSON* t = cJSON_GetObjectItemCaseSensitive(root, "temperature");
    CHECK(cJSON_IsNumber(t) && t->valuedouble >= GREE_MIN_CELSIUS &&
          t->valuedouble <= settingTable[S_TEMPF].highest);
    cJSON_Delete(root);
    freeJson(json);
}

#endif
