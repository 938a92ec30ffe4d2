// What every bridge target asserts of a state it made: each setting within
// what the unit knows, and a state that is JSON again with a temperature in
// range.
#ifndef IRBEAM_FUZZ_BRIDGE_CHECKS_H
#define IRBEAM_FUZZ_BRIDGE_CHECKS_H

#include <cjson/cJSON.h>

#include <cstring>

#include "bridge_state.h"
#include "fuzz_check.h"

inline void checkSettings(const UnitState& state) {
    for (int i = 0; i < SETTING_COUNT; ++i) {
        const SettingRow& row = settingTable[i];
        // strchr would also find the terminator, and a value above a byte
        // would be cut to one that matches.
        if (row.rule == MODE_LETTER)
            CHECK(state.setting[i] > 0 && state.setting[i] < 128 &&
                  std::strchr("chafd", state.setting[i]) != nullptr);
        else
            CHECK(state.setting[i] >= row.lowest && state.setting[i] <= row.highest);
    }
}

inline void checkState(const UnitState& state, const BridgeRules& rules) {
    char* json = stateJson(state, rules, "sent", "mqtt");
    CHECK(json != nullptr);
    cJSON* root = cJSON_Parse(json);
    CHECK(root != nullptr);
    const cJSON* t = cJSON_GetObjectItemCaseSensitive(root, "temperature");
    CHECK(cJSON_IsNumber(t) && t->valuedouble >= 16 && t->valuedouble <= 86);
    cJSON_Delete(root);
    freeJson(json);
}

#endif
