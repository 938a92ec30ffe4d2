// Home Assistant's device-based discovery: two retained configs that name
// the same device and origin, one for the climate, the switches and the
// select, each reading its state from T/state by a template, and one for
// the infrared emitter and receiver, which older Home Assistants do not
// know and refuse whole.
#include <cjson/cJSON.h>

#include <cstdio>
#include <iterator>

#include "bridge_state.h"
#include "bridge_words.h"
#include "gree_protocol.h"

namespace {

constexpr size_t TOPIC_SIZE = 1200;  // two configured texts of at most 510 and a suffix

struct Builder {
    const DeviceNames& names;
    bool complete;

    void text(cJSON* object, const char* key, const char* value) {
        complete = complete && cJSON_AddStringToObject(object, key, value) != nullptr;
    }
    void number(cJSON* object, const char* key, double value) {
        complete = complete && cJSON_AddNumberToObject(object, key, value) != nullptr;
    }
    void flag(cJSON* object, const char* key, bool value) {
        complete = complete && cJSON_AddBoolToObject(object, key, value) != nullptr;
    }
    // "T/<suffix>"
    void topic(cJSON* object, const char* key, const char* suffix) {
        char t[TOPIC_SIZE];
        std::snprintf(t, sizeof t, "%s/%s/%s", names.baseTopic, names.unitId, suffix);
        text(object, key, t);
    }
    void list(cJSON* object, const char* key, const char* const* words, size_t count) {
        cJSON* array = cJSON_AddArrayToObject(object, key);
        complete = complete && array != nullptr;
        for (size_t i = 0; i < count && complete; ++i) {
            cJSON* word = cJSON_CreateString(words[i]);
            complete = word != nullptr && cJSON_AddItemToArray(array, word);
        }
    }
    // A component with its platform, its ids and its name (null: the device's).
    cJSON* component(cJSON* components, const char* id, const char* platform, const char* name) {
        cJSON* c = cJSON_AddObjectToObject(components, id);
        complete = complete && c != nullptr;
        if (!complete) return nullptr;
        text(c, "p", platform);
        char unique[TOPIC_SIZE];
        std::snprintf(unique, sizeof unique, "irbeam_%s_%s", names.unitId, id);
        text(c, "unique_id", unique);
        char entity[TOPIC_SIZE];
        if (name == nullptr) {
            std::snprintf(entity, sizeof entity, "%s.%s", platform, names.unitId);
            complete = complete && cJSON_AddNullToObject(c, "name") != nullptr;
        } else {
            std::snprintf(entity, sizeof entity, "%s.%s_%s", platform, names.unitId, id);
            text(c, "name", name);
        }
        text(c, "default_entity_id", entity);
        topic(c, "availability_topic", "availability");
        return c;
    }
    // One command topic and its state read from T/state.
    void stateful(cJSON* c, const char* prefix, const char* field, const char* templateKey) {
        char key[64], set[64], value[96];
        std::snprintf(key, sizeof key, "%scommand_topic", prefix);
        std::snprintf(set, sizeof set, "set/%s", field);
        topic(c, key, set);
        std::snprintf(key, sizeof key, "%sstate_topic", prefix);
        topic(c, key, "state");
        std::snprintf(key, sizeof key, "%s%s", prefix, templateKey);
        std::snprintf(value, sizeof value, "{{ value_json.%s }}", field);
        text(c, key, value);
    }
};

// The room's own sensor, which Home Assistant reads itself.
void roomSensor(Builder& b, cJSON* climate, const char* what, const char* topic,
                const char* valueTemplate) {
    if (topic == nullptr || topic[0] == '\0') return;
    char key[64];
    std::snprintf(key, sizeof key, "current_%s_topic", what);
    b.text(climate, key, topic);
    if (valueTemplate[0] == '\0') return;
    std::snprintf(key, sizeof key, "current_%s_template", what);
    b.text(climate, key, valueTemplate);
}

// A numbered setting's values as a select's options, each as its text.
void numberOptions(Builder& b, cJSON* select, const SettingRow& row) {
    char texts[MOST_SETTING_WORDS][12];
    const char* options[MOST_SETTING_WORDS];
    size_t count = 0;
    for (int32_t v = row.lowest; v <= row.highest && count < std::size(options); ++v) {
        std::snprintf(texts[count], sizeof texts[count], "%d", static_cast<int>(v));
        options[count] = texts[count];
        ++count;
    }
    b.list(select, "options", options, count);
}

void climate(Builder& b, cJSON* components, const UnitState& state, const BridgeRules& rules,
             const ClimateSensors& sensors) {
    cJSON* c = b.component(components, "climate", "climate", nullptr);
    if (c == nullptr) return;
    b.stateful(c, "mode_", "mode", "state_template");
    const auto list = [&](const char* key, SettingIndex setting) {
        const BridgeWords words = bridgeWords(setting);
        b.list(c, key, words.word, static_cast<size_t>(words.count));
    };
    list("modes", S_MODE);
    b.stateful(c, "temperature_", "temperature", "state_template");
    const bool fahrenheit = state.setting[S_FAHR] != 0;
    b.text(c, "temperature_unit", fahrenheit ? "F" : "C");
    b.number(c, "min_temp", fahrenheit ? settingTable[S_TEMPF].lowest : GREE_MIN_CELSIUS);
    b.number(c, "max_temp", fahrenheit ? settingTable[S_TEMPF].highest : GREE_MAX_CELSIUS);
    b.number(c, "temp_step", 1);
    b.number(c, "precision", 1.0);
    b.stateful(c, "fan_mode_", "fan_mode", "state_template");
    list("fan_modes", S_FAN);
    b.stateful(c, "swing_mode_", "swing_mode", "state_template");
    list("swing_modes", S_VDIR);
    b.stateful(c, "swing_horizontal_mode_", "swing_horizontal_mode", "state_template");
    list("swing_horizontal_modes", S_HDIR);
    b.stateful(c, "preset_mode_", "preset", "value_template");
    constexpr const char* PRESETS[] = {"sleep", "boost"};
    b.list(c, "preset_modes", PRESETS, rules.turbo == TURBO_SEND ? 2 : 1);
    b.topic(c, "power_command_topic", "set/power");
    b.text(c, "payload_on", "ON");
    b.text(c, "payload_off", "OFF");
    b.flag(c, "optimistic", false);
    roomSensor(b, c, "temperature", sensors.temperatureTopic, sensors.temperatureTemplate);
    roomSensor(b, c, "humidity", sensors.humidityTopic, sensors.humidityTemplate);
}

// What the power draw says, as binary sensors reading T/state; an unknown
// running state renders as None, which Home Assistant shows as unknown.
struct PowerSensorRow {
    const char* id;
    const char* name;
    const char* valueTemplate;
};
constexpr PowerSensorRow POWER_SENSORS[] = {
    {"running", "Running",
     "{{ value_json.running if value_json.running in ('ON', 'OFF') else None }}"},
    {"problem", "Problem", "{{ value_json.problem }}"},
};

void powerSensors(Builder& b, cJSON* components) {
    for (const PowerSensorRow& row : POWER_SENSORS) {
        cJSON* c =
            b.complete ? b.component(components, row.id, "binary_sensor", row.name) : nullptr;
        if (c == nullptr) return;
        b.text(c, "device_class", row.id);
        b.topic(c, "state_topic", "state");
        b.text(c, "value_template", row.valueTemplate);
        b.text(c, "payload_on", "ON");
        b.text(c, "payload_off", "OFF");
    }
}

struct SwitchRow {
    const char* field;
    const char* name;
};
constexpr SwitchRow SWITCHES[] = {
    {"light", "Light"}, {"xfan", "X-fan"}, {"health", "Health"}, {"fresh_air", "Fresh air"}};

}  // namespace

namespace {

// A device message: the device, its origin and the components that `add`
// puts in; null when anything fails.
template <typename Add>
char* deviceMessage(const DeviceNames& names, Add add) {
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr) return nullptr;
    Builder b{names, true};
    cJSON* dev = cJSON_AddObjectToObject(root, "dev");
    cJSON* origin = cJSON_AddObjectToObject(root, "o");
    cJSON* components = cJSON_AddObjectToObject(root, "cmps");
    b.complete = dev != nullptr && origin != nullptr && components != nullptr;
    if (b.complete) {
        char id[TOPIC_SIZE];
        std::snprintf(id, sizeof id, "irbeam_%s", names.unitId);
        const char* ids[] = {id};
        b.list(dev, "ids", ids, std::size(ids));
        b.text(dev, "name", names.unitName);
        b.text(dev, "mf", "Gree");
        b.text(dev, "mdl", "YAG1FBF remote");
        b.text(dev, "sw", names.version);
        b.text(origin, "name", "irbeam");
        b.text(origin, "sw", names.version);
        add(b, components);
    }
    char* text = b.complete ? cJSON_PrintUnformatted(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

}  // namespace

char* discoveryJson(const UnitState& state, const BridgeRules& rules, const DeviceNames& names,
                    const ClimateSensors& sensors) {
    return deviceMessage(names, [&](Builder& b, cJSON* components) {
        climate(b, components, state, rules, sensors);
        if (sensors.power) powerSensors(b, components);
        for (const SwitchRow& row : SWITCHES) {
            cJSON* c =
                b.complete ? b.component(components, row.field, "switch", row.name) : nullptr;
            if (c == nullptr) break;
            b.stateful(c, "", row.field, "value_template");
            b.text(c, "payload_on", "ON");
            b.text(c, "payload_off", "OFF");
            b.flag(c, "optimistic", false);
        }
        cJSON* display =
            b.complete ? b.component(components, "display", "select", "Display") : nullptr;
        if (display != nullptr) {
            b.stateful(display, "", "display", "value_template");
            numberOptions(b, display, settingTable[S_TDISP]);
            b.flag(display, "optimistic", false);
        }
    });
}

char* infraredDiscoveryJson(const DeviceNames& names) {
    return deviceMessage(names, [&](Builder& b, cJSON* components) {
        cJSON* ir = b.component(components, "ir", "infrared", "Infrared");
        if (ir != nullptr) {
            b.text(ir, "schema", "emitter");
            b.topic(ir, "command_topic", "ir/send");
        }
        cJSON* rx = b.complete && names.receiver
                        ? b.component(components, "ir_receiver", "infrared", "Infrared receiver")
                        : nullptr;
        if (rx != nullptr) {
            b.text(rx, "schema", "receiver");
            b.topic(rx, "state_topic", "ir/received");
        }
    });
}
