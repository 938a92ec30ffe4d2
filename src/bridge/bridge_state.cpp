#include "bridge_state.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bridge_words.h"
#include "frame_meaning.h"
#include "gree_protocol.h"
#include "ir_signal.h"
#include "json_keys.h"
#include "utf8.h"

const char* const commandFieldName[FIELD_COUNT] = {
    "power",  "mode",  "temperature", "fan_mode", "swing_mode", "swing_horizontal_mode",
    "preset", "light", "xfan",        "health",   "fresh_air",  "display",
};

namespace {

constexpr const char* PRESETS[] = {"none", "sleep", "boost"};
constexpr const char* SWITCH_WORDS[] = {"OFF", "ON"};
constexpr int PRESET_BOOST = 2;

template <size_t N>
int wordIndex(const char* const (&words)[N], const char* word) {
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(words[i], word) == 0) return static_cast<int>(i);
    return -1;
}

// The switches, each a flag of the settings.
constexpr SettingIndex FLAG_SETTING[FIELD_COUNT] = {
    S_POWER, S_MODE,  S_TEMPF, S_FAN,    S_VDIR,      S_HDIR,
    S_SLEEP, S_LIGHT, S_DRY,   S_HEALTH, S_AIRCHANGE, S_TDISP,
};

__attribute__((format(printf, 2, 3))) bool refuse(char* reason, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, REASON_SIZE, format, args);
    va_end(args);
    return false;
}

// A number as a JSON number or as its text ("72.0"); the fraction rounded,
// halves away from zero.
bool wholeNumber(const cJSON* item, double& rounded) {
    double value;
    if (cJSON_IsNumber(item)) {
        value = item->valuedouble;
    } else if (cJSON_IsString(item)) {
        const char* text = item->valuestring;
        // strtod alone would also take hex, "inf", "nan" and blanks.
        if (text[0] == '\0' || std::strspn(text, "0123456789.+-eE") != std::strlen(text))
            return false;
        char* end;
        value = std::strtod(text, &end);
        if (*end != '\0') return false;
    } else {
        return false;
    }
    if (!std::isfinite(value)) return false;
    rounded = std::round(value);
    return true;
}

bool temperatureOf(const cJSON* item, const UnitState& state, const BridgeRules& rules,
                   int32_t& tempF, char* reason) {
    double t;
    if (!wholeNumber(item, t)) return refuse(reason, "temperature is not a number");
    const bool fahrenheit = state.setting[S_FAHR] != 0;
    const SettingRow& tempRow = settingTable[S_TEMPF];
    const double lowest = fahrenheit ? tempRow.lowest : GREE_MIN_CELSIUS;
    const double highest = fahrenheit ? tempRow.highest : GREE_MAX_CELSIUS;
    if (t < lowest || t > highest)
        return refuse(reason, "temperature %g is out of range %g to %g %s", t, lowest, highest,
                      fahrenheit ? "F" : "C");
    tempF = fahrenheit ? static_cast<int32_t>(t)
                       : fahrenheitFor(static_cast<int32_t>(t), rules.setpoint);
    if (tempF < 0) return refuse(reason, "no temperature in F gives %g C", t);
    return true;
}

template <size_t N>
bool wordValue(const cJSON* item, const char* const (&words)[N], const char* field, int32_t& value,
               char* reason) {
    if (!cJSON_IsString(item)) return refuse(reason, "%s must be a text", field);
    const int index = wordIndex(words, item->valuestring);
    if (index < 0) return refuse(reason, "unknown %s \"%.40s\"", field, item->valuestring);
    value = index;
    return true;
}

// The value of a setting's bridge word.
bool settingWordValue(const cJSON* item, SettingIndex setting, const char* field, int32_t& value,
                      char* reason) {
    if (!cJSON_IsString(item)) return refuse(reason, "%s must be a text", field);
    const SettingWord* word = bridgeWordNamed(setting, item->valuestring);
    if (word == nullptr) return refuse(reason, "unknown %s \"%.40s\"", field, item->valuestring);
    value = word->value;
    return true;
}

// One field into the change; the change keeps what it had on a refusal.
bool fieldValue(CommandField field, const cJSON* item, const UnitState& state,
                const BridgeRules& rules, Change& change, char* reason) {
    int32_t value = 0;
    const char* name = commandFieldName[field];
    switch (field) {
    case F_POWER:
    case F_LIGHT:
    case F_XFAN:
    case F_HEALTH:
    case F_FRESH_AIR:
        if (!wordValue(item, SWITCH_WORDS, name, value, reason)) return false;
        break;
    case F_MODE: {
        // Any mode but off powers the unit on; off keeps the stored mode.
        const bool off = cJSON_IsString(item) && std::strcmp(item->valuestring, MODE_OFF) == 0;
        if (!off && !settingWordValue(item, S_MODE, name, value, reason)) return false;
        change.set[F_POWER] = true;
        change.value[F_POWER] = off ? 0 : 1;
        if (off) return true;
        break;
    }
    case F_TEMPERATURE:
        if (!temperatureOf(item, state, rules, value, reason)) return false;
        break;
    case F_FAN_MODE:
        if (!settingWordValue(item, S_FAN, name, value, reason)) return false;
        break;
    case F_SWING_MODE:
        if (!settingWordValue(item, S_VDIR, name, value, reason)) return false;
        break;
    case F_SWING_HORIZONTAL_MODE:
        if (!settingWordValue(item, S_HDIR, name, value, reason)) return false;
        break;
    case F_PRESET:
        if (!wordValue(item, PRESETS, name, value, reason)) return false;
        if (value == PRESET_BOOST && rules.turbo != TURBO_SEND)
            return refuse(reason, "preset boost needs turbo = send in the configuration");
        break;
    case F_DISPLAY: {
        const SettingRow& display = settingTable[S_TDISP];
        double d;
        if (!wholeNumber(item, d) || d < display.lowest || d > display.highest)
            return refuse(reason, "display must be a number from %d to %d", display.lowest,
                          display.highest);
        value = static_cast<int32_t>(d);
        break;
    }
    case FIELD_COUNT: return refuse(reason, "unknown field");
    }
    change.set[field] = true;
    change.value[field] = value;
    return true;
}

// Whether any key or text anywhere in the item holds a control character.
bool holdsControl(const cJSON* item) {
    for (; item != nullptr; item = item->next) {
        if ((item->string != nullptr && hasControl(item->string)) ||
            (cJSON_IsString(item) && hasControl(item->valuestring)) || holdsControl(item->child))
            return true;
    }
    return false;
}

// "\u0000" in a JSON text: cJSON's strings end at it, so the rest of the
// text could never be seen, let alone refused.
bool escapesNul(const char* json, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (json[i] != '\\') continue;
        if (json[i + 1] == 'u' && i + 6 <= length && std::memcmp(json + i + 2, "0000", 4) == 0)
            return true;
        ++i;  // the escaped character, a backslash among them
    }
    return false;
}

// A command is one JSON object and nothing else: white space around it at
// most, no control characters in it. False with the reason otherwise; the
// caller deletes the object it gets.
bool commandObject(const char* payload, size_t length, cJSON*& root, char* reason) {
    root = nullptr;
    if (payload == nullptr || length == 0) return refuse(reason, "empty payload");
    const char* end = nullptr;
    cJSON* parsed = cJSON_ParseWithLengthOpts(payload, length, &end, false);
    if (parsed == nullptr) return refuse(reason, "not JSON");
    const char* rest = end;
    while (rest < payload + length && *rest != '\0' && std::strchr(" \t\r\n", *rest) != nullptr)
        ++rest;
    const char* fault = rest != payload + length  ? "data after the JSON object"
                        : !cJSON_IsObject(parsed) ? "not a JSON object"
                        : holdsControl(parsed->child) || escapesNul(payload, length)
                            ? "a control character in the command"
                            : nullptr;
    if (fault != nullptr) {
        cJSON_Delete(parsed);
        return refuse(reason, "%s", fault);
    }
    if (const char* twice = keyTwice(parsed)) {
        const bool refused = refuse(reason, "the key \"%.40s\" twice", twice);
        cJSON_Delete(parsed);
        return refused;
    }
    root = parsed;
    return true;
}

bool setWhenDifferent(int32_t* setting, SettingIndex index, int32_t value) {
    if (setting[index] == value) return false;
    setting[index] = value;
    return true;
}

bool addString(cJSON* object, const char* key, const char* value) {
    return cJSON_AddStringToObject(object, key, value) != nullptr;
}

char* printed(cJSON* root, bool complete) {
    char* text = complete ? cJSON_PrintUnformatted(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

// The °F to store for a received set point: what is stored when it gives
// the same frame (77 and 78 °F are both 25 °C), else the unit's remote's
// own °F, else the nearest that the rule sends back as the same set point
// (with its half step where the rule can), so that the bridge's next frame
// keeps what the remote set.
int32_t fahrenheitOfFrame(const int32_t* s, const FrameFields& x, SetpointRule rule) {
    const SetPoint wanted = setPointOfFrame(x);
    const int32_t remote = x.fahr != 0 ? remoteFahrenheit(wanted) : fahrenheitFor(x.celsius, rule);
    const SettingRow& row = settingTable[S_TEMPF];
    const int32_t start = remote > 0 ? remote : s[S_TEMPF];
    for (bool withHalfStep : {true, false}) {
        const FahrenheitSearch stored = {s[S_TEMPF], s[S_TEMPF], s[S_TEMPF], withHalfStep};
        const FahrenheitSearch near = {start, row.lowest, row.highest, withHalfStep};
        for (const FahrenheitSearch& search : {stored, near}) {
            const int32_t f = fahrenheitSending(wanted, x.fahr, rule, search);
            if (f >= 0) return f;
        }
    }
    return s[S_TEMPF];
}

}  // namespace

CommandField fieldNamed(const char* name) {
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (std::strcmp(commandFieldName[i], name) == 0) return static_cast<CommandField>(i);
    return FIELD_COUNT;
}

bool parseCommandObject(const char* payload, size_t length, const UnitState& state,
                        const BridgeRules& rules, Change& change, char* reason) {
    cJSON* root;
    if (!commandObject(payload, length, root, reason)) return false;
    Change result = change;
    bool good = root->child != nullptr || refuse(reason, "nothing to change");
    for (const cJSON* item = good ? root->child : nullptr; item != nullptr && good;
         item = item->next) {
        const CommandField field = fieldNamed(item->string);
        good = field != FIELD_COUNT
                   ? fieldValue(field, item, state, rules, result, reason)
                   : refuse(reason, "\"%.40s\" is not a field that can be set", item->string);
    }
    cJSON_Delete(root);
    if (good) change = result;
    return good;
}

bool parseFieldPayload(CommandField field, const char* payload, size_t length,
                       const UnitState& state, const BridgeRules& rules, Change& change,
                       char* reason) {
    char text[COMMAND_PAYLOAD_LIMIT + 1];
    if (field >= FIELD_COUNT) return refuse(reason, "not a field that can be set");
    if (payload == nullptr || length == 0) return refuse(reason, "empty payload");
    if (length > COMMAND_PAYLOAD_LIMIT) return refuse(reason, "payload too long");
    for (size_t i = 0; i < length; ++i)
        if (isControlByte(static_cast<unsigned char>(payload[i])))
            return refuse(reason, "a control character in the payload");
    std::memcpy(text, payload, length);
    text[length] = '\0';
    // A plain payload is the value's text, as a JSON string would hold it.
    cJSON item;
    std::memset(&item, 0, sizeof item);
    item.type = cJSON_String;
    item.valuestring = text;
    Change result = change;
    if (!fieldValue(field, &item, state, rules, result, reason)) return false;
    change = result;
    return true;
}

void mergeChange(Change& into, const Change& later) {
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (!later.set[i]) continue;
        into.set[i] = true;
        into.value[i] = later.value[i];
    }
}

bool applyChange(const Change& change, UnitState& state) {
    int32_t* s = state.setting;
    bool changed = false;
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (!change.set[i]) continue;
        const int32_t v = change.value[i];
        if (i == F_PRESET) {
            changed |= setWhenDifferent(s, S_SLEEP, v == 1 ? 1 : 0);
            changed |= setWhenDifferent(s, S_TURBO, v == PRESET_BOOST ? 1 : 0);
        } else {
            changed |= setWhenDifferent(s, FLAG_SETTING[i], v);
        }
    }
    return changed;
}

bool applyFrame(const uint8_t* frame, const BridgeRules& rules, UnitState& state) {
    // The stored mode of each of the frame's mode bits.
    const FrameFields x = frameFields(frame);
    int32_t* s = state.setting;
    bool changed = false;
    const auto set = [&](SettingIndex index, int32_t value) {
        changed |= setWhenDifferent(s, index, value);
    };
    set(S_POWER, x.power);
    const SettingWord* mode = modeOfFrame(x);
    // Real remotes keep the mode in their off frames; irbeam's own off
    // frames carry auto's bits whatever the mode, and so say nothing of it.
    if (mode != nullptr && (x.power != 0 || mode->frameCode != GREE_MODE_AUTO))
        set(S_MODE, mode->value);
    set(S_FAHR, x.fahr);
    // A unit that is on in auto is sent a fixed 25 °C, not the set point.
    if (x.power == 0 || x.modeBits != 0) set(S_TEMPF, fahrenheitOfFrame(s, x, rules.setpoint));
    set(S_FAN, x.fan);
    if (settingKnows(settingTable[S_VDIR], x.vdir)) set(S_VDIR, x.vdir);
    if (settingKnows(settingTable[S_HDIR], x.hdir)) set(S_HDIR, x.hdir);
    set(S_LIGHT, x.light);
    set(S_SLEEP, x.sleep);
    set(S_DRY, x.dry);
    set(S_HEALTH, x.health);
    set(S_AIRCHANGE, x.airchange);
    set(S_TDISP, x.display);
    if (rules.turbo == TURBO_SEND) set(S_TURBO, x.turbo);
    return changed;
}

int32_t fahrenheitFor(int32_t celsius, SetpointRule rule) {
    if (celsius < 0 || celsius > UINT8_MAX) return -1;
    const SettingRow& row = settingTable[S_TEMPF];
    // The lowest that gives it: from the bottom of the range upward.
    return fahrenheitSending({static_cast<uint8_t>(celsius), 0}, 0, rule,
                             {row.lowest, row.lowest, row.highest, false});
}

void frameOfState(const UnitState& state, const BridgeRules& rules, uint8_t* frame) {
    const int32_t* s = state.setting;
    const auto fan = static_cast<uint8_t>(s[S_FAN] & 0xFF);
    frameOf(commandOf(s, s[S_POWER], fan, setPointOf(s, rules.setpoint), rules.turbo), frame);
}

int durationsOfState(const UnitState& state, const BridgeRules& rules, int32_t* durations) {
    const int32_t* s = state.setting;
    const auto fan = static_cast<uint8_t>(s[S_FAN] & 0xFF);
    return encodeDurations(s, s[S_POWER], fan, setPointOf(s, rules.setpoint), durations,
                           rules.turbo);
}

char* stateJson(const UnitState& state, const BridgeRules& rules, const char* lastSend,
                const char* changedBy, const PowerView& power) {
    const int32_t* s = state.setting;
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr) return nullptr;
    const bool on = s[S_POWER] != 0;
    const char* mode = bridgeWordOf(S_MODE, s[S_MODE]);
    const bool fahrenheit = s[S_FAHR] != 0;
    const int32_t preset = s[S_SLEEP] != 0                                ? 1
                           : rules.turbo == TURBO_SEND && s[S_TURBO] != 0 ? PRESET_BOOST
                                                                          : 0;
    bool complete =
        addString(root, "power", SWITCH_WORDS[on]) &&
        addString(root, "mode", on ? mode : MODE_OFF) &&
        cJSON_AddNumberToObject(root, "temperature",
                                fahrenheit ? s[S_TEMPF] : setPointOf(s, rules.setpoint).celsius) &&
        addString(root, "temperature_unit", fahrenheit ? "F" : "C") &&
        addString(root, "fan_mode", bridgeWordOf(S_FAN, s[S_FAN])) &&
        addString(root, "swing_mode", bridgeWordOf(S_VDIR, s[S_VDIR])) &&
        addString(root, "swing_horizontal_mode", bridgeWordOf(S_HDIR, s[S_HDIR])) &&
        addString(root, "preset", PRESETS[preset]);
    constexpr CommandField SWITCHES[] = {F_LIGHT, F_XFAN, F_HEALTH, F_FRESH_AIR};
    for (CommandField f : SWITCHES)
        complete =
            complete && addString(root, commandFieldName[f], SWITCH_WORDS[s[FLAG_SETTING[f]] != 0]);
    complete = complete && cJSON_AddNumberToObject(root, "display", s[S_TDISP] & 3) &&
               addString(root, "last_send", lastSend) && addString(root, "changed_by", changedBy) &&
               addString(root, "confirmed", power.confirmed) &&
               addString(root, "running", power.running) &&
               addString(root, "problem", power.problem);
    return printed(root, complete);
}

void freeJson(char* text) { cJSON_free(text); }

bool receivedJson(const int32_t* durations, int32_t count, char* text, size_t size) {
    size_t at = 0;
    const auto put = [&](const char* format, auto value) {
        const int n = std::snprintf(text + at, size - at, format, value);
        at = n >= 0 && static_cast<size_t>(n) < size - at ? at + static_cast<size_t>(n) : size;
    };
    put("%s", "{\"timings\":[");
    for (int32_t i = 0; i < count && at < size; ++i)
        put(i == 0 ? "%d" : ",%d", i % 2 == 0 ? durations[i] : -durations[i]);
    put("],\"modulation\":%d}", IRBEAM_CARRIER_HZ);
    return at < size;
}

bool parseEmitterCommand(const char* payload, size_t length, EmitterCommand& command,
                         int32_t* durations, char* reason) {
    if (length > EMITTER_PAYLOAD_LIMIT) return refuse(reason, "payload too long");
    cJSON* root;
    if (!commandObject(payload, length, root, reason)) return false;
    EmitterCommand result = {IRBEAM_CARRIER_HZ, 0, 0};
    bool good = true;
    for (const cJSON* item = root->child; item != nullptr && good; item = item->next) {
        const char* key = item->string;
        const bool whole =
            cJSON_IsNumber(item) && item->valuedouble == std::floor(item->valuedouble);
        if (std::strcmp(key, "modulation") == 0) {
            if (cJSON_IsNull(item)) continue;
            good = (whole && item->valuedouble >= 1 && item->valuedouble <= 1e6) ||
                   refuse(reason, "modulation must be a frequency in Hz");
            if (good) result.carrierHz = static_cast<int32_t>(item->valuedouble);
        } else if (std::strcmp(key, "repeat_count") == 0) {
            good = (whole && item->valuedouble >= 0 && item->valuedouble <= EMITTER_MAX_REPEATS) ||
                   refuse(reason, "repeat_count must be a whole number from 0 to %d",
                          EMITTER_MAX_REPEATS);
            if (good) result.repeatCount = static_cast<int32_t>(item->valuedouble);
        } else if (std::strcmp(key, "timings") == 0) {
            good = cJSON_IsArray(item) || refuse(reason, "timings must be a list");
            for (const cJSON* t = good ? item->child : nullptr; t != nullptr && good; t = t->next) {
                const bool mark = result.count % 2 == 0;
                const double v = cJSON_IsNumber(t) ? t->valuedouble : 0;
                good = (cJSON_IsNumber(t) && v == std::floor(v) &&
                        (mark ? v >= 1 && v <= LONGEST_DURATION_US
                              : v <= -1 && v >= -LONGEST_DURATION_US)) ||
                       refuse(reason,
                              "timing %d must be a whole %s from 1 to 500000 us (marks positive, "
                              "spaces negative, from a mark)",
                              result.count + 1, mark ? "mark" : "space");
                good = good &&
                       (result.count < EMITTER_MAX_DURATIONS || refuse(reason, "too many timings"));
                if (good) durations[result.count++] = static_cast<int32_t>(std::fabs(v));
            }
        } else {
            good = refuse(reason, "unknown key \"%.40s\"", key);
        }
    }
    cJSON_Delete(root);
    good = good && (result.count > 0 || refuse(reason, "no timings"));
    long long us = 0;
    for (int32_t i = 0; good && i < result.count; ++i) us += durations[i];
    good = good && (us <= EMITTER_LONGEST_SIGNAL_US ||
                    refuse(reason, "a signal of %lld ms: at most %lld ms", (us + 999) / 1000,
                           EMITTER_LONGEST_SIGNAL_US / 1000));
    if (good) command = result;
    return good;
}
