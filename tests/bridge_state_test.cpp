// The bridge's state and commands without a broker: what each payload does
// to the settings, what is refused whole, the °C the unit shows turned back
// into the °F that is stored, the published state and the discovery's keys.
#include "bridge_state.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge_setup.h"
#include "command_window.h"
#include "log_line.h"
#include "log_text.h"
#include "mqtt_access.h"
#include "power_watch.h"
#include "refusal_log.h"
#include "settings_dir.h"

namespace {

// The default rules of the two helpers applyJson and stateField, so a test that names no rules
// runs with a truncated °C set point and turbo left out.
constexpr BridgeRules TRUNCATING{SETPOINT_TRUNCATE, TURBO_IGNORE};
constexpr BridgeRules WITH_TURBO{SETPOINT_EXACT, TURBO_SEND};

// S_FAHR is overwritten after defaultSettings, because it decides how a temperature command is
// read: as °F with 1, as °C with 0. The other settings stay at their defaults, among them power
// off, mode 'c' and 77 °F.
UnitState defaults(int32_t fahr = 1) {
    UnitState state;
    defaultSettings(state.setting);
    state.setting[S_FAHR] = fahr;
    return state;
}

// The settings after one JSON command on the defaults; "" when refused.
struct Applied {
    bool accepted;
    // The start state with the change applied. After a refusal it must still equal the start,
    // which the refusal test compares byte for byte.
    UnitState state;
    std::string reason;
};

// Takes one command from raw bytes to settings in the two steps that the tests check together:
// parseCommandObject fills a Change, then applyChange writes it into a copy of the start state.
// The start itself is not touched, so one result's state can be the start of the next call.
Applied applyJson(const std::string& json, const UnitState& start = defaults(),
                  const BridgeRules& rules = TRUNCATING) {
    Change change = noChange();
    char reason[REASON_SIZE] = "";
    // The members in the braces are evaluated from left to right. The parse therefore has written
    // its reason before the third member copies that buffer into a string; the order of the fields
    // in Applied matters here.
    Applied result{parseCommandObject(json.data(), json.size(), start, rules, change, reason),
                   start, reason};
    // Applied after a refusal as well, on purpose: had the parser left half an object in the
    // change, it would show up in the state and fail the comparison with the defaults.
    applyChange(change, result.state);
    return result;
}

// Reads one top-level key as text whether it is a JSON string or a number. A number goes through
// valueint, so 77 becomes "77" and a fraction would be lost. A missing key, a value of another
// type or a text that does not parse gives "?", which matches none of the expected words.
std::string field(const char* json, const char* key) {
    cJSON* root = cJSON_Parse(json);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    std::string text = cJSON_IsString(item)   ? item->valuestring
                       : cJSON_IsNumber(item) ? std::to_string(item->valueint)
                                              : "?";
    // The text was copied into a std::string above, so it outlives the tree that owned it.
    cJSON_Delete(root);
    return text;
}

// Builds the whole published state and picks one key from it, so each check goes through the same
// JSON that the bridge publishes. The two "none" arguments fill last_send and changed_by.
std::string stateField(const UnitState& state, const char* key,
                       const BridgeRules& rules = TRUNCATING) {
    char* json = stateJson(state, rules, "none", "none");
    std::string text = field(json, key);
    freeJson(json);
    return text;
}

// Each row is one JSON object, the setting it must reach and the number stored there. Modes are
// stored as letters, such as 'h' for heat, and the named steps as positions, such as 2 for the
// medium fan or 5 for a swing of 30deg. A temperature and a display value may come as a number or
// as a string that holds one.
TEST(BridgeCommands, EachFieldSetsItsSetting) {
    struct Case {
        const char* json;
        SettingIndex setting;
        int32_t value;
    };
    const Case cases[] = {
        {R"({"power":"ON"})", S_POWER, 1},
        {R"({"mode":"heat"})", S_MODE, 'h'},
        {R"({"mode":"fan_only"})", S_MODE, 'f'},
        {R"({"mode":"dry"})", S_MODE, 'd'},
        {R"({"mode":"auto"})", S_MODE, 'a'},
        {R"({"temperature":72})", S_TEMPF, 72},
        {R"({"temperature":"72.0"})", S_TEMPF, 72},
        {R"({"temperature":71.5})", S_TEMPF, 72},  // halves away from zero
        {R"({"temperature":71.49})", S_TEMPF, 71},
        {R"({"fan_mode":"medium"})", S_FAN, 2},
        {R"({"swing_mode":"30deg"})", S_VDIR, 5},
        {R"({"swing_mode":"off"})", S_VDIR, 0},
        {R"({"swing_horizontal_mode":"middle_right"})", S_HDIR, 5},
        {R"({"preset":"sleep"})", S_SLEEP, 1},
        {R"({"light":"OFF"})", S_LIGHT, 0},
        {R"({"xfan":"ON"})", S_DRY, 1},
        {R"({"health":"ON"})", S_HEALTH, 1},
        {R"({"fresh_air":"ON"})", S_AIRCHANGE, 1},
        {R"({"display":3})", S_TDISP, 3},
        {R"({"display":"0"})", S_TDISP, 0},
    };
    // Each row starts again from the defaults, so no row depends on the one before it.
    for (const Case& c : cases) {
        const Applied a = applyJson(c.json);
        ASSERT_TRUE(a.accepted) << c.json << ": " << a.reason;
        EXPECT_EQ(a.state.setting[c.setting], c.value) << c.json;
        // Nothing else moves, but a mode's power.
        for (int i = 0; i < SETTING_COUNT; ++i) {
            // A mode command also turns the power on, so the power is exempt from the check where
            // the command has the text "mode" in it.
            const bool moved = i == c.setting || (i == S_POWER && std::strstr(c.json, "mode"));
            if (!moved) {
                EXPECT_EQ(a.state.setting[i], defaults().setting[i]) << c.json << " moved " << i;
            }
        }
    }
}

// Mode and power share S_POWER: "off" clears it and leaves S_MODE alone, while a running mode sets
// both. The second half checks which command wins when several are merged into one frame.
TEST(BridgeCommands, ModeOffIsThePowerAloneAndAnyOtherModePowersOn) {
    UnitState on = defaults();
    on.setting[S_POWER] = 1;
    const Applied off = applyJson(R"({"mode":"off"})", on);
    ASSERT_TRUE(off.accepted);
    EXPECT_EQ(off.state.setting[S_POWER], 0);
    EXPECT_EQ(off.state.setting[S_MODE], 'c');  // kept for the next power on
    // The published mode is made from two settings: with the power at 0 it reads "off", although
    // S_MODE still holds 'c'.
    EXPECT_EQ(stateField(off.state, "mode"), "off");
    EXPECT_EQ(applyJson(R"({"mode":"heat"})", off.state).state.setting[S_POWER], 1);

    // Coalesced commands keep their order: the latest word on power wins.
    Change change = noChange();
    char reason[REASON_SIZE];
    const UnitState start = defaults();
    // Plain payloads come with a byte count and need no terminator, hence the 3 for "off" and the
    // 2 for "ON". Both calls write into the same change, so the ON that comes second has to
    // override the power that "off" asked for.
    ASSERT_TRUE(parseFieldPayload(F_MODE, "off", 3, start, TRUNCATING, change, reason));
    ASSERT_TRUE(parseFieldPayload(F_POWER, "ON", 2, start, TRUNCATING, change, reason));
    UnitState merged = start;
    applyChange(change, merged);
    EXPECT_EQ(merged.setting[S_POWER], 1);
    Change later = noChange();
    ASSERT_TRUE(parseFieldPayload(F_MODE, "off", 3, start, TRUNCATING, later, reason));
    // The second argument is the newer change and wins where both speak of the same setting.
    mergeChange(change, later);
    // Merging starts again from the untouched state. The start is already off, but the same change
    // gave 1 a moment ago, so the 0 below can come only from the merged "off".
    merged = start;
    applyChange(change, merged);
    EXPECT_EQ(merged.setting[S_POWER], 0);
}

// Whatever is wrong with an object, none of it may take effect, the valid fields before the fault
// included. Many rows therefore begin with a valid "mode":"cool". That is the mode the defaults
// hold anyway, but it would turn the power on, so a leak would still be seen.
TEST(BridgeCommands, RefusesTheWholeObjectForAnyFault) {
    const char* refused[] = {
        R"({"mode":"cool","temperature_unit":"C"})",  // cannot be set
        R"({"mode":"cool","last_send":"sent"})",
        R"({"mode":"cool","changed_by":"mqtt"})",
        R"({"mode":"cool","running":"ON"})",
        R"({"mode":"cool","confirmed":"yes"})",
        R"({"mode":"cool","colour":"red"})",
        R"({"mode":"freeze"})",
        R"({"mode":3})",
        R"({"temperature":60})",  // below the remote's 61 °F
        R"({"temperature":87})",
        R"({"temperature":"72 F"})",
        R"({"temperature":"0x48"})",
        R"({"temperature":"nan"})",
        R"({"temperature":""})",
        R"({"temperature":true})",
        R"({"fan_mode":"turbo"})",
        R"({"swing_mode":"up"})",
        R"({"preset":"boost"})",  // turbo is not sent
        R"({"preset":"away"})",
        R"({"light":"on"})",
        R"({"light":true})",
        R"({"display":4})",
        R"({"display":-1})",
        R"({"mode":"cool")",
        R"(["mode","cool"])",
        R"("cool")",
        "",
        R"({})",  // nothing to change: no beep for nothing
        R"({"mode":"heat"}{"power":"OFF"})",
        R"({"mode":"heat"} junk)",
        R"({"mode":"cool\nsent 49 06 20 58 01 01 00 10 through /dev/lirc0"})",
        R"({"mo\u0007de":"cool"})",
        "{\"mode\":\"cool\x1b[2J\"}",  // raw, not escaped
        "{\"mode\":\"cool\x7f\"}",
        R"({"mode":"cool\u001b[2J"})",
        R"({"mode":"cool\u0000 and what cJSON would never show"})",
        R"({"mo\u0000de":"cool"})",
    };
    for (const std::string json : refused) {
        const Applied a = applyJson(json);
        EXPECT_FALSE(a.accepted) << json;
        EXPECT_FALSE(a.reason.empty()) << json;
        // Compares the whole settings array at once, so a change to a setting that the row does
        // not even name would fail too.
        EXPECT_EQ(std::memcmp(a.state.setting, defaults().setting, sizeof a.state.setting), 0)
            << json;
    }
    // Bytes after the object, a NUL among them, refuse it; white space is fine.
    EXPECT_FALSE(applyJson(std::string("{\"mode\":\"heat\"}\0{}", 17)).accepted);
    // The object is 15 bytes long, so a length of 16 takes in the NUL behind it. The length has to
    // be given, because a string built from the bare literal would end before that NUL and be
    // accepted.
    EXPECT_FALSE(applyJson(std::string("{\"mode\":\"heat\"}\0", 16)).accepted);
    // JSON's white space characters, space, tab, carriage return and newline, are accepted on both
    // sides of the object.
    const Applied spaced = applyJson(" \r\n\t{\"mode\":\"heat\"} \r\n\t");
    EXPECT_TRUE(spaced.accepted) << spaced.reason;
    EXPECT_EQ(spaced.state.setting[S_MODE], 'h');
    EXPECT_EQ(applyJson("{}").reason, "nothing to change");
    EXPECT_EQ(applyJson(R"({"mode":"heat"} x)").reason, "data after the JSON object");

    // A refused object leaves what earlier commands asked for.
    Change change = noChange();
    char reason[REASON_SIZE];
    // "low" is stored as 1 and "high" would be 3, so the value read back below tells which of the
    // two commands the change holds.
    ASSERT_TRUE(parseFieldPayload(F_FAN_MODE, "low", 3, defaults(), TRUNCATING, change, reason));
    // The valid field stands before the faulty one. A parser that wrote fields as it met them
    // would already have replaced the 1 when it reached the mode "x".
    const std::string bad = R"({"fan_mode":"high","mode":"x"})";
    EXPECT_FALSE(
        parseCommandObject(bad.data(), bad.size(), defaults(), TRUNCATING, change, reason));
    EXPECT_TRUE(change.set[F_FAN_MODE]);
    EXPECT_EQ(change.value[F_FAN_MODE], 1);
    EXPECT_FALSE(change.set[F_MODE]);
    // Plain payloads: the field's own words, no more; an empty one (how a
    // retained message is cleared) comes as no bytes at all.
    EXPECT_FALSE(parseFieldPayload(F_MODE, "cool\n", 5, defaults(), TRUNCATING, change, reason));
    // The count of 5 covers c, o, the NUL, o and l. The parser has to judge all the counted bytes
    // and not stop at the NUL as a C string function would.
    EXPECT_FALSE(parseFieldPayload(F_MODE, "co\0ol", 5, defaults(), TRUNCATING, change, reason));
    EXPECT_FALSE(parseFieldPayload(F_MODE, "\x1b[2J", 4, defaults(), TRUNCATING, change, reason));
    // An empty payload is refused for each field, and with the same reason, before the field's own
    // rules are looked at. Null with a length of 0 is how the caller hands it over, so the pointer
    // must not be read.
    for (int f = 0; f < FIELD_COUNT; ++f) {
        const auto field = static_cast<CommandField>(f);
        EXPECT_FALSE(parseFieldPayload(field, nullptr, 0, defaults(), TRUNCATING, change, reason));
        EXPECT_STREQ(reason, "empty payload");
    }
    EXPECT_FALSE(parseCommandObject(nullptr, 0, defaults(), TRUNCATING, change, reason));
    EXPECT_STREQ(reason, "empty payload");
    // One byte over the limit, made of digits so that each character by itself would fit a
    // temperature.
    const std::string huge(COMMAND_PAYLOAD_LIMIT + 1, '7');
    EXPECT_FALSE(parseFieldPayload(F_TEMPERATURE, huge.data(), huge.size(), defaults(), TRUNCATING,
                                   change, reason));
}

// The three commands run as a chain, each on the state the last one left. Boost sets turbo, sleep
// clears turbo and sets sleep, and none clears what is left, so two presets are not on together.
TEST(BridgeCommands, BoostIsTurboWhereTurboIsSent) {
    const Applied boost = applyJson(R"({"preset":"boost"})", defaults(), WITH_TURBO);
    ASSERT_TRUE(boost.accepted) << boost.reason;
    EXPECT_EQ(boost.state.setting[S_TURBO], 1);
    EXPECT_EQ(stateField(boost.state, "preset", WITH_TURBO), "boost");
    const Applied sleep = applyJson(R"({"preset":"sleep"})", boost.state, WITH_TURBO);
    EXPECT_EQ(sleep.state.setting[S_TURBO], 0);
    EXPECT_EQ(sleep.state.setting[S_SLEEP], 1);
    const Applied none = applyJson(R"({"preset":"none"})", sleep.state, WITH_TURBO);
    EXPECT_EQ(none.state.setting[S_SLEEP], 0);
    EXPECT_EQ(stateField(none.state, "preset", WITH_TURBO), "none");
    // The frame carries it only with turbo sent.
    uint8_t with[GREE_FRAME_BYTES], without[GREE_FRAME_BYTES];
    // One state gives two frames that differ in the rules alone. TRUNCATING ignores turbo, so the
    // bytes differ although S_TURBO is 1 for both.
    frameOfState(boost.state, WITH_TURBO, with);
    frameOfState(boost.state, TRUNCATING, without);
    EXPECT_NE(std::memcmp(with, without, sizeof with), 0);
}

// A °C command is stored as the lowest °F that gives that °C, so that
// irbeam sends the same frame from the files later.
TEST(BridgeCommands, CelsiusIsStoredAsTheLowestFahrenheitThatGivesIt) {
    // Both rules are run over the whole range of 16 to 30 °C, since the lowest °F for a given °C
    // depends on how the rule turns °F back: 62 °F is 16.7 °C, which is 16 when truncated and 17
    // when rounded.
    for (const SetpointRule rule : {SETPOINT_TRUNCATE, SETPOINT_EXACT}) {
        const BridgeRules rules{rule, TURBO_IGNORE};
        for (int32_t c = 16; c <= 30; ++c) {
            // defaults(0) puts the unit in °C; with the usual defaults the same numbers would be
            // read as °F and refused as below 61.
            const Applied a =
                applyJson("{\"temperature\":" + std::to_string(c) + "}", defaults(0), rules);
            ASSERT_TRUE(a.accepted) << c << " C: " << a.reason;
            const int32_t f = a.state.setting[S_TEMPF];
            // The way back: the stored °F goes through the rule that frames and the published
            // state use and must give the very °C that was asked for.
            EXPECT_EQ(setPointOf(a.state.setting, rule).celsius, c) << c;
            EXPECT_EQ(stateField(a.state, "temperature", rules), std::to_string(c));
            // One °F less must give another °C, or the stored value was not the lowest that fits.
            UnitState lower = a.state;
            lower.setting[S_TEMPF] = f - 1;
            // At the bottom of the range there is no lower °F to compare with. 60 °F is 15.6 °C,
            // which would also round to 16, but the remote cannot set it.
            if (f > REMOTE_FAHRENHEIT_LOWEST) {
                EXPECT_NE(setPointOf(lower.setting, rule).celsius, c) << c << " C from " << f;
            }
        }
        // In °C the limits are 16 and 30, so the first value outside on each side is refused.
        EXPECT_FALSE(applyJson(R"({"temperature":15})", defaults(0), rules).accepted);
        EXPECT_FALSE(applyJson(R"({"temperature":31})", defaults(0), rules).accepted);
    }
    // 61 °F is 16.1 °C and truncates to 16, so it is the answer for 16. 62 °F is 16.7 °C and still
    // truncates to 16, so 17 needs 63 °F, which is 17.2 °C. For 31 there is no °F that the remote
    // can set, and -1 says so.
    EXPECT_EQ(fahrenheitFor(16, SETPOINT_TRUNCATE), 61);
    EXPECT_EQ(fahrenheitFor(17, SETPOINT_TRUNCATE), 63);
    EXPECT_EQ(fahrenheitFor(31, SETPOINT_TRUNCATE), -1);
}

// Goes the other way from the command tests: settings are written straight into the array and read
// back as the words that are published.
TEST(BridgeState, ShowsTheStoredSettings) {
    UnitState s = defaults();
    // With the power off, the mode below reads "off" too, whatever S_MODE holds.
    EXPECT_EQ(stateField(s, "power"), "OFF");  // no power file yet
    EXPECT_EQ(stateField(s, "mode"), "off");
    EXPECT_EQ(stateField(s, "temperature"), "77");
    EXPECT_EQ(stateField(s, "temperature_unit"), "F");
    EXPECT_EQ(stateField(s, "swing_mode"), "swing");
    EXPECT_EQ(stateField(s, "light"), "ON");
    s.setting[S_POWER] = 1;
    s.setting[S_MODE] = 'd';
    s.setting[S_FAHR] = 0;
    // 75 °F is 23.89 °C. The truncating rule publishes 23 and the exact one 24, so the number
    // shown follows the rule that the frame uses.
    s.setting[S_TEMPF] = 75;  // 23.9 °C, truncated
    s.setting[S_HDIR] = 6;
    s.setting[S_FAN] = 3;
    s.setting[S_TDISP] = 6;  // the frame carries its low two bits
    EXPECT_EQ(stateField(s, "mode"), "dry");
    EXPECT_EQ(stateField(s, "temperature"), "23");
    EXPECT_EQ(stateField(s, "temperature", {SETPOINT_EXACT, TURBO_IGNORE}), "24");
    EXPECT_EQ(stateField(s, "temperature_unit"), "C");
    EXPECT_EQ(stateField(s, "swing_horizontal_mode"), "right");
    EXPECT_EQ(stateField(s, "fan_mode"), "high");
    // 6 is 110 in binary and its low two bits are 10, so the published value is 2 and not the
    // stored 6.
    EXPECT_EQ(stateField(s, "display"), "2");
    // The last two texts are published as they are given; here they stand for a failed send and
    // for a change made outside the bridge.
    char* json = stateJson(s, TRUNCATING, "failed: no device", "command line");
    EXPECT_EQ(field(json, "last_send"), "failed: no device");
    EXPECT_EQ(field(json, "changed_by"), "command line");
    // Without a power sensor: nothing confirmed, nothing known to run.
    EXPECT_EQ(field(json, "confirmed"), "n/a");
    EXPECT_EQ(field(json, "running"), "unknown");
    EXPECT_EQ(field(json, "problem"), "OFF");
    freeJson(json);
    // The three words of the PowerView go, in this order, to "confirmed", "running" and "problem".
    // The call above leaves the argument out and gets "n/a", "unknown" and "OFF".
    json = stateJson(s, TRUNCATING, "sent", "sensor", PowerView{"no", "OFF", "ON"});
    EXPECT_EQ(field(json, "confirmed"), "no");
    EXPECT_EQ(field(json, "running"), "OFF");
    EXPECT_EQ(field(json, "problem"), "ON");
    freeJson(json);
}

// What Home Assistant's MQTT schemas take for each platform, by full name.
const std::set<std::string> COMMON = {"p",    "unique_id",          "default_entity_id",
                                      "name", "availability_topic", "optimistic"};
// These sets hold what may appear, not what must. A key must not stand both here and in COMMON:
// componentsOf adds the two counts and wants exactly 1, so a key in both would fail just like an
// unknown one.
const std::set<std::string> CLIMATE = {
    "mode_command_topic",
    "mode_state_topic",
    "mode_state_template",
    "modes",
    "temperature_command_topic",
    "temperature_state_topic",
    "temperature_state_template",
    "temperature_unit",
    "min_temp",
    "max_temp",
    "temp_step",
    "precision",
    "fan_mode_command_topic",
    "fan_mode_state_topic",
    "fan_mode_state_template",
    "fan_modes",
    "swing_mode_command_topic",
    "swing_mode_state_topic",
    "swing_mode_state_template",
    "swing_modes",
    "swing_horizontal_mode_command_topic",
    "swing_horizontal_mode_state_topic",
    "swing_horizontal_mode_state_template",
    "swing_horizontal_modes",
    "preset_mode_command_topic",
    "preset_mode_state_topic",
    "preset_mode_value_template",
    "preset_modes",
    "power_command_topic",
    "payload_on",
    "payload_off",
    "current_temperature_topic",
    "current_temperature_template",
    "current_humidity_topic",
    "current_humidity_template",
};
const std::set<std::string> BINARY_SENSOR = {"device_class", "state_topic", "value_template",
                                             "payload_on", "payload_off"};
const std::set<std::string> SWITCH = {"command_topic", "state_topic", "value_template",
                                      "payload_on", "payload_off"};
const std::set<std::string> SELECT = {"command_topic", "state_topic", "value_template", "options"};
// Emitter and receiver are both of the platform "infrared" and differ in the direction of their
// topic: the emitter takes commands, the receiver publishes what it hears.
const std::set<std::string> EMITTER = {"schema", "command_topic"};
const std::set<std::string> RECEIVER = {"schema", "state_topic"};

// A JSON text that the bridge made, parsed, and the text freed.
cJSON* parsedJson(char* text) {
    // Takes over the text and hands back a tree that the caller must release with cJSON_Delete.
    // The tree has its own copies of the strings, so the text can go at once. A text that does not
    // parse gives null, which the tests assert against before they go on.
    cJSON* root = cJSON_Parse(text);
    freeJson(text);
    return root;
}

// Gives the names one level deep, without those of nested objects. The argument must be an object
// and not null, as the items of an array have no name to insert.
std::set<std::string> keysOf(const cJSON* object) {
    std::set<std::string> keys;
    for (const cJSON* item = object->child; item != nullptr; item = item->next)
        keys.insert(item->string);
    return keys;
}

// A name in UTF-8, as the configuration takes it, reaches Home Assistant as
// it was written.
TEST(BridgeDiscovery, TheDevicesNameIsItsUtf8Text) {
    // The name is written as a code point here and compared as bytes further down, so the test
    // also holds the encoding to UTF-8.
    const DeviceNames names{"kitchen", "K\u00fcche", "irbeam", "1.0", false};
    cJSON* root = parsedJson(discoveryJson(defaults(), TRUNCATING, names));
    ASSERT_NE(root, nullptr);
    const cJSON* name = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "dev"), "name");
    ASSERT_TRUE(cJSON_IsString(name));
    EXPECT_STREQ(name->valuestring, "K\u00fcche");
    // The literal is split after \xbc because a hexadecimal escape runs on as long as hexadecimal
    // digits follow, and the c of "che" is one.
    EXPECT_EQ(std::string(name->valuestring),
              "K\xc3\xbc"
              "che");  // its bytes in UTF-8
    cJSON_Delete(root);
}

// One device message: its keys, each component's keys against its schema,
// and the platform of each component by its id.
std::map<std::string, std::string> componentsOf(const cJSON* root) {
    // Checks one message while it collects: the top level must hold exactly these three keys, and
    // the map it returns lets the caller compare the full set of components. The unit must be
    // named "living_room", since the entity ids are compared with that.
    EXPECT_EQ(keysOf(root), (std::set<std::string>{"dev", "o", "cmps"}));
    std::map<std::string, std::string> platforms;
    for (const cJSON* c = cJSON_GetObjectItem(root, "cmps")->child; c != nullptr; c = c->next) {
        const std::string platform = cJSON_GetObjectItem(c, "p")->valuestring;
        platforms[c->string] = platform;
        // The platform picks the set of keys. Only "infrared" needs the component's id as well,
        // because "ir" and the receiver share that platform.
        const std::set<std::string>& own = platform == "climate"            ? CLIMATE
                                           : platform == "switch"           ? SWITCH
                                           : platform == "select"           ? SELECT
                                           : platform == "binary_sensor"    ? BINARY_SENSOR
                                           : std::string(c->string) == "ir" ? EMITTER
                                                                            : RECEIVER;
        for (const std::string& key : keysOf(c))
            EXPECT_TRUE(COMMON.count(key) + own.count(key) == 1) << platform << " has " << key;
        EXPECT_EQ(cJSON_GetObjectItem(c, "object_id"), nullptr);
        // rfind with position 0 looks at the start of the string alone, so this tests for a prefix
        // such as "climate.living_room" and leaves the ending open.
        const cJSON* entity = cJSON_GetObjectItem(c, "default_entity_id");
        EXPECT_TRUE(cJSON_IsString(entity) &&
                    std::string(entity->valuestring).rfind(platform + ".living_room", 0) == 0)
            << c->string;
    }
    return platforms;
}

// Turns a JSON value into text so that two of them can be compared in one go, the order of their
// keys included. A null item gives an empty string.
std::string printed(const cJSON* item) {
    char* text = cJSON_PrintUnformatted(item);
    std::string s = text != nullptr ? text : "";
    cJSON_free(text);
    return s;
}

// Gives the list in its published order, which the caller compares too. A missing key gives an
// empty list; the items must be strings, as valuestring is read without a check.
std::vector<std::string> listOf(const cJSON* object, const char* key) {
    std::vector<std::string> words;
    const cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItem(object, key)) words.push_back(item->valuestring);
    return words;
}

// Each list that Home Assistant offers holds exactly the words that a
// command takes and that the state shows back, in the unit's order.
TEST(BridgeDiscovery, ItsListsAreTheWordsThatCommandsTakeAndTheStateShows) {
    const DeviceNames names{"living_room", "Air conditioner", "irbeam", "1.0", false};
    cJSON* root = parsedJson(discoveryJson(defaults(), TRUNCATING, names));
    ASSERT_NE(root, nullptr);
    const cJSON* cmps = cJSON_GetObjectItem(root, "cmps");
    const cJSON* climate = cJSON_GetObjectItem(cmps, "climate");
    // Each row ties a discovery list to the command field that takes its words. The words are
    // written out once and then used three ways: against the published list, as payloads, and
    // against the state that comes of them.
    const struct {
        const cJSON* component;
        const char* list;
        CommandField field;
        std::vector<std::string> words;
    } lists[] = {
        {climate, "modes", F_MODE, {"off", "auto", "cool", "dry", "fan_only", "heat"}},
        {climate, "fan_modes", F_FAN_MODE, {"auto", "low", "medium", "high"}},
        {climate,
         "swing_modes",
         F_SWING_MODE,
         {"off", "swing", "horizontal", "15deg", "middle", "30deg", "down"}},
        {climate,
         "swing_horizontal_modes",
         F_SWING_HORIZONTAL_MODE,
         {"off", "swing", "left", "middle_left", "middle", "middle_right", "right"}},
        {cJSON_GetObjectItem(cmps, "display"), "options", F_DISPLAY, {"0", "1", "2", "3"}},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        EXPECT_EQ(listOf(l.component, l.list), l.words);
        for (const std::string& word : l.words) {
            // A fresh start for each word. The defaults have the power off and would show the mode
            // as "off", so "heat" comes back as "heat" only because the mode command turns the
            // power on too.
            UnitState state = defaults();
            Change change = noChange();
            char reason[REASON_SIZE] = "";
            ASSERT_TRUE(parseFieldPayload(l.field, word.data(), word.size(), state, TRUNCATING,
                                          change, reason))
                << word << ": " << reason;
            applyChange(change, state);
            char* shown = stateJson(state, TRUNCATING, "sent", "mqtt");
            // The field's name is also its key in the state, so one table serves both directions.
            EXPECT_EQ(field(shown, commandFieldName[l.field]), word);
            freeJson(shown);
        }
    }
    cJSON_Delete(root);
}

// Two messages for one device: the climate, switches and select in one, the
// infrared emitter and receiver in the other, so that a Home Assistant that
// does not know the infrared platform refuses only the second.
TEST(BridgeDiscovery, EveryComponentUsesOnlyItsSchemasKeys) {
    // Two sets of rules by two units give four shapes of the messages. The receiver is tied to the
    // rules rather than looped over by itself, which covers both its cases without doubling the
    // runs.
    for (const BridgeRules& rules : {TRUNCATING, WITH_TURBO}) {
        for (int32_t fahr : {0, 1}) {
            // With a receiver only where the rules send turbo: each shape once.
            const bool receiver = rules.turbo == TURBO_SEND;
            const DeviceNames names{"living_room", "Air conditioner", "irbeam", "1.0", receiver};
            cJSON* root = parsedJson(discoveryJson(defaults(fahr), rules, names));
            cJSON* ir = parsedJson(infraredDiscoveryJson(names));
            ASSERT_NE(root, nullptr);
            ASSERT_NE(ir, nullptr);
            // Maps are compared, so a component too many fails as well as one that is absent.
            EXPECT_EQ(componentsOf(root),
                      (std::map<std::string, std::string>{{"climate", "climate"},
                                                          {"light", "switch"},
                                                          {"xfan", "switch"},
                                                          {"health", "switch"},
                                                          {"fresh_air", "switch"},
                                                          {"display", "select"}}));
            std::map<std::string, std::string> infrared{{"ir", "infrared"}};
            // The receiver is announced only when the names say there is one; otherwise the second
            // message holds the emitter alone.
            if (receiver) infrared["ir_receiver"] = "infrared";
            EXPECT_EQ(componentsOf(ir), infrared);
            // Home Assistant joins the two messages into one device by what "dev" says, so that
            // part and "o" must be the same text in both. componentsOf has already made sure that
            // both keys are there.
            for (const char* key : {"dev", "o"})
                EXPECT_EQ(printed(cJSON_GetObjectItem(root, key)),
                          printed(cJSON_GetObjectItem(ir, key)))
                    << key;
            const cJSON* irs = cJSON_GetObjectItem(ir, "cmps");
            EXPECT_STREQ(
                cJSON_GetObjectItem(cJSON_GetObjectItem(irs, "ir"), "command_topic")->valuestring,
                "irbeam/living_room/ir/send");
            if (receiver) {
                const cJSON* rx = cJSON_GetObjectItem(irs, "ir_receiver");
                EXPECT_STREQ(cJSON_GetObjectItem(rx, "schema")->valuestring, "receiver");
                EXPECT_STREQ(cJSON_GetObjectItem(rx, "state_topic")->valuestring,
                             "irbeam/living_room/ir/received");
            }
            const cJSON* climate =
                cJSON_GetObjectItem(cJSON_GetObjectItem(root, "cmps"), "climate");
            EXPECT_STREQ(cJSON_GetObjectItem(climate, "temperature_unit")->valuestring,
                         fahr ? "F" : "C");
            // The limits follow the unit: 61 to 86 in °F, 16 to 30 in °C. They are the same limits
            // that the command parser keeps, so the card offers no value that would be refused.
            EXPECT_EQ(cJSON_GetObjectItem(climate, "min_temp")->valueint, fahr ? 61 : 16);
            EXPECT_EQ(cJSON_GetObjectItem(climate, "max_temp")->valueint, fahr ? 86 : 30);
            // One preset without turbo and two with it. The count leaves no room for "none", which
            // Home Assistant adds to the presets by itself.
            EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(climate, "preset_modes")),
                      rules.turbo == TURBO_SEND ? 2 : 1);
            // A missing key passes as well, since cJSON_IsTrue is false for null; what must not be
            // there is a true.
            EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(climate, "optimistic")));
            cJSON_Delete(root);
            cJSON_Delete(ir);
        }
    }
}

// The room's sensors on the climate card, and the power draw's two binary
// sensors, only where they are configured.
TEST(BridgeDiscovery, TheRoomsSensorsAndThePowerDrawWhereConfigured) {
    const DeviceNames names{"living_room", "Air conditioner", "irbeam", "1.0", false};
    // The humidity template is left unset on purpose: its key must then be absent from the
    // discovery and not be published empty.
    ClimateSensors sensors;
    sensors.temperatureTopic = "zigbee2mqtt/living_sensor";
    sensors.temperatureTemplate = "{{ value_json.temperature }}";
    sensors.humidityTopic = "shellies/ht/sensor/humidity";
    sensors.power = true;
    cJSON* root = parsedJson(discoveryJson(defaults(), TRUNCATING, names, sensors));
    ASSERT_NE(root, nullptr);
    const auto platforms = componentsOf(root);
    EXPECT_EQ(platforms.at("running"), "binary_sensor");
    EXPECT_EQ(platforms.at("problem"), "binary_sensor");
    const cJSON* cmps = cJSON_GetObjectItem(root, "cmps");
    const cJSON* climate = cJSON_GetObjectItem(cmps, "climate");
    // Gives "(none)" for an absent key, so that a missing value can be compared like any other and
    // shows plainly in a failure.
    const auto text = [](const cJSON* c, const char* key) {
        const cJSON* item = cJSON_GetObjectItem(c, key);
        return std::string(cJSON_IsString(item) ? item->valuestring : "(none)");
    };
    EXPECT_EQ(text(climate, "current_temperature_topic"), "zigbee2mqtt/living_sensor");
    EXPECT_EQ(text(climate, "current_temperature_template"), "{{ value_json.temperature }}");
    EXPECT_EQ(text(climate, "current_humidity_topic"), "shellies/ht/sensor/humidity");
    EXPECT_EQ(text(climate, "current_humidity_template"), "(none)") << "the payload is the number";
    const cJSON* running = cJSON_GetObjectItem(cmps, "running");
    EXPECT_EQ(text(running, "device_class"), "running");
    EXPECT_EQ(text(running, "state_topic"), "irbeam/living_room/state");
    // The state's "running" may be "unknown", which is neither on nor off. Home Assistant takes
    // None from the template as an unknown state.
    EXPECT_NE(text(running, "value_template").find("else None"), std::string::npos);
    EXPECT_EQ(text(cJSON_GetObjectItem(cmps, "problem"), "device_class"), "problem");
    cJSON_Delete(root);
    // None configured: the card as before.
    char* json = discoveryJson(defaults(), TRUNCATING, names);
    // Searched in the raw text, so neither the keys of the room's sensors nor a binary sensor can
    // be left over at any depth of the message.
    EXPECT_EQ(std::string(json).find("current_"), std::string::npos);
    EXPECT_EQ(std::string(json).find("binary_sensor"), std::string::npos);
    freeJson(json);
}

TEST(BridgeEmitter, ReadsHomeAssistantsTimings) {
    // The caller owns the buffer that the durations go to; the command carries how many of them
    // are valid.
    int32_t durations[EMITTER_MAX_DURATIONS];
    EmitterCommand command;
    char reason[REASON_SIZE];
    // A positive timing is a mark and a negative one a space, in microseconds. The sign only tells
    // which it is: the parser checks that they alternate and stores plain lengths, so -4500 is
    // read back below as 4500.
    const std::string good = R"({"timings":[9000,-4500,560],"modulation":36000,"repeat_count":2})";
    ASSERT_TRUE(parseEmitterCommand(good.data(), good.size(), command, durations, reason))
        << reason;
    EXPECT_EQ(command.carrierHz, 36000);
    EXPECT_EQ(command.repeatCount, 2);
    ASSERT_EQ(command.count, 3);
    EXPECT_EQ(durations[1], 4500);
    // The same command variable is used again, so it still holds 36000 and 2 from before. The
    // parser has to write its defaults of 38000 Hz and no repeats over them; a modulation of null
    // counts as not given.
    const std::string plain = R"({"timings":[500,-500,500],"modulation":null})";
    ASSERT_TRUE(parseEmitterCommand(plain.data(), plain.size(), command, durations, reason));
    EXPECT_EQ(command.carrierHz, 38000);
    EXPECT_EQ(command.repeatCount, 0);
    // Four times 500000 us is 2000000 us, so this sits on the limit for the whole signal, and each
    // timing sits on the limit for a single one. Both limits are inclusive: 500001 is refused
    // below.
    const std::string longest = R"({"timings":[500000,-500000,500000,-500000]})";
    EXPECT_TRUE(parseEmitterCommand(longest.data(), longest.size(), command, durations, reason))
        << "2 s exactly: " << reason;
    const char* refused[] = {
        R"({"timings":[]})",
        R"({"modulation":38000})",
        R"({"timings":[-500,500]})",      // from a space
        R"({"timings":[500,500]})",       // two marks
        R"({"timings":[500,-0.5,500]})",  // not whole
        R"({"timings":[500001]})",
        R"({"timings":[0]})",
        R"({"timings":["500"]})",
        R"({"timings":[500],"repeat_count":-1})",
        R"({"timings":[500],"repeat_count":1000000})",
        R"({"timings":[500],"carrier":38000})",
        R"({"timings":[500],"modulation":"38000"})",
        "[500]",
        "{",
        "",
        R"({"timings":[500]} {"timings":[500]})",
        R"({"timings":[500]}junk)",
        // Over 2 s in all: five marks and four spaces of 250 ms, and 1 us.
        R"({"timings":[250000,-250000,250000,-250000,250000,-250000,250000,-250000,1]})",
    };
    for (const char* json : refused)
        EXPECT_FALSE(parseEmitterCommand(json, std::strlen(json), command, durations, reason))
            << json;
    EXPECT_FALSE(parseEmitterCommand(nullptr, 0, command, durations, reason));
}

// A key twice, anywhere in a text from outside, refuses it whole: the
// emitter once joined two "timings" into one signal that neither held.
TEST(BridgeJson, AKeyTwiceIsRefusedWherever) {
    int32_t durations[EMITTER_MAX_DURATIONS];
    EmitterCommand command;
    char reason[REASON_SIZE];
    const std::string timings = R"({"timings":[9000,-4500,560],"timings":[560,-560]})";
    EXPECT_FALSE(parseEmitterCommand(timings.data(), timings.size(), command, durations, reason));
    // The reason names the key, which shows that the object was refused for the repetition and not
    // for its timings.
    EXPECT_STREQ(reason, "the key \"timings\" twice");
    // Repeating the same value is refused just like two different ones. "Mode" beside "mode" is no
    // repetition, since names are compared by case; it fails as a field that does not exist.
    const struct {
        const char* json;
        const char* reason;  // nullptr: taken
    } commands[] = {
        {R"({"mode":"heat","mode":"cool"})", "the key \"mode\" twice"},
        {R"({"mode":"heat","temperature":70,"mode":"heat"})", "the key \"mode\" twice"},
        {R"({"mode":"heat","Mode":"cool"})", "\"Mode\" is not a field that can be set"},
        {R"({"mode":"heat","temperature":70})", nullptr},
    };
    for (const auto& c : commands) {
        const Applied a = applyJson(c.json);
        // The expected reason serves as the flag too: null means that the command must be taken.
        EXPECT_EQ(a.accepted, c.reason == nullptr) << c.json;
        if (c.reason != nullptr) {
            EXPECT_EQ(a.reason, c.reason) << c.json;
        }
    }
    // Inside a plug's reading too, at any depth.
    double watts;
    char why[POWER_REASON_SIZE];
    // In the last text the wanted "power" is sound and the repetition sits in an object inside an
    // array, so the whole tree has to be searched and not just the path that is read.
    for (const char* json : {R"({"power":150,"power":2})", R"({"ENERGY":{"Power":2,"Power":150}})",
                             R"({"a":[{"x":1,"x":2}],"power":3})"}) {
        EXPECT_FALSE(parsePowerReading(json, std::strlen(json), "power", watts, why)) << json;
        // A find that returns 0 means that the reason starts with these words. This matters for
        // the text with "ENERGY", which has no "power" at the top and could be refused for that
        // instead.
        EXPECT_EQ(std::string(why).find("the key "), 0u) << json << ": " << why;
    }
    // "Power" and "power" differ in case and are two keys. The path must pick the first by its
    // exact name, so the reading is 2 and not 150.
    const char* fine = R"({"ENERGY":{"Power":2,"power":150}})";
    EXPECT_TRUE(parsePowerReading(fine, std::strlen(fine), "ENERGY.Power", watts, why)) << why;
    EXPECT_DOUBLE_EQ(watts, 2);
}

// An id goes into topics and entity ids, so capitals become small, and the dash and the dot become
// underscores: "Living-Room.local" gives "living_room_local". An empty host name falls back to
// "irbeam".
TEST(BridgeSetup, UnitIdFromTheHostName) {
    const std::pair<const char*, const char*> cases[] = {
        {"raspberrypi", "raspberrypi"},
        {"Living-Room.local", "living_room_local"},
        {"", "irbeam"},
        {"PI_5", "pi_5"},
    };
    // 64 characters and the terminator. The host name of 100 letters below is cut to fit and not
    // refused.
    char id[65];
    for (const auto& [host, expected] : cases) {
        unitIdFromHost(host, id, sizeof id);
        EXPECT_STREQ(id, expected) << host;
    }
    const std::string longHost(100, 'a');
    unitIdFromHost(longHost.c_str(), id, sizeof id);
    EXPECT_EQ(std::strlen(id), 64u);
}

TEST(BridgeSetup, OnlyThisMachineIsLoopback) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    // Names that merely begin like a loopback address must not pass: "127.0.0.1.example.com" is a
    // host name that DNS may point anywhere.
    for (const char* host : {"192.168.1.2", "broker.local", "localhost.example.com", "::2",
                             "128.0.0.1", "127.0.0.1.example.com"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(BridgeSetup, SystemdsStateDirectory) {
    // Kept short so that the last case can overflow it: that path has 32 characters, and the slash
    // and the terminator would make 34.
    char dir[32];
    // The result ends in a slash, so that a file name can be put right behind it. Where the input
    // has one already, as in the next case, no second is added.
    ASSERT_TRUE(stateDirectory("/var/lib/irbeam/room", dir, sizeof dir));
    EXPECT_STREQ(dir, "/var/lib/irbeam/room/");
    // systemd separates several directories with colons, and the first is taken.
    ASSERT_TRUE(stateDirectory("/var/lib/irbeam/:/var/lib/other", dir, sizeof dir));
    EXPECT_STREQ(dir, "/var/lib/irbeam/");
    // Refused are an empty value, a relative path and a list whose first entry is empty; the
    // second entry is not taken in its place.
    for (const char* refused : {"", "var/lib/irbeam", ":/var/lib/irbeam"})
        EXPECT_FALSE(stateDirectory(refused, dir, sizeof dir)) << refused;
    // Null is what getenv gives when the variable is not set.
    EXPECT_FALSE(stateDirectory(nullptr, dir, sizeof dir));
    EXPECT_FALSE(stateDirectory("/var/lib/irbeam/a/very/long/name", dir, sizeof dir));
}

class PasswordFile : public SettingsDirTest {};

TEST_F(PasswordFile, IsTheFirstLineOfAFileOnlyItsOwnerReads) {
    const std::string path = root + "/password";
    // The carriage return belongs to the line's end and is dropped with the newline, so a file
    // written with CRLF gives the same password. The space inside is kept.
    writeFile(path, "s3cret pass\r\nsecond line\n");
    // The mode is set explicitly, because what a newly written file gets depends on the umask.
    chmod(path.c_str(), 0600);
    std::vector<char> password(PASSWORD_BUFFER);
    Error error;
    ASSERT_TRUE(readPasswordFile(path.c_str(), password.data(), error)) << error.text;
    EXPECT_STREQ(password.data(), "s3cret pass");
    // Read permission for the group, for others and for both: each by itself is enough to refuse
    // the file.
    for (const mode_t mode : {0640u, 0604u, 0644u}) {
        chmod(path.c_str(), mode);
        EXPECT_FALSE(readPasswordFile(path.c_str(), password.data(), error)) << mode;
        EXPECT_NE(std::strstr(error.text, "group or others"), nullptr) << error.text;
        // The error text may end up in a log, so the password must not be part of it.
        EXPECT_EQ(std::strstr(error.text, "s3cret"), nullptr);
    }
    EXPECT_FALSE(readPasswordFile((root + "/missing").c_str(), password.data(), error));
    // A directory can be opened for reading like a file, so it has to be refused by its type or
    // when the read fails.
    EXPECT_FALSE(readPasswordFile(root.c_str(), password.data(), error));
    // A FIFO would wait for a writer for ever.
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readPasswordFile(fifo.c_str(), password.data(), error));
    EXPECT_STREQ(error.text, (fifo + " is not a regular file\n").c_str());
}

// Up to MQTT's limit a password is read whole, with or without its newline;
// beyond it, refused rather than cut.
TEST_F(PasswordFile, IsReadWholeUpToMqttsLimit) {
    const std::string path = root + "/password";
    // The buffer is on the heap, as it must hold a password of 65535 bytes and its terminator.
    std::vector<char> password(PASSWORD_BUFFER);
    Error error;
    // Without the newline the file ends exactly at the limit; with it the file is one byte longer,
    // yet the password is still within the limit. The size of the file alone must not decide.
    for (const std::string end : {"", "\n"}) {
        writeFile(path, std::string(PASSWORD_LIMIT, 'p') + end);
        chmod(path.c_str(), 0600);
        ASSERT_TRUE(readPasswordFile(path.c_str(), password.data(), error)) << error.text;
        EXPECT_EQ(std::strlen(password.data()), PASSWORD_LIMIT);
    }
    // The newline is not counted: it is the extra byte of the password itself that goes over
    // 65535, the most that MQTT's two-byte length can tell.
    writeFile(path, std::string(PASSWORD_LIMIT + 1, 'p') + "\n");
    EXPECT_FALSE(readPasswordFile(path.c_str(), password.data(), error));
    EXPECT_STREQ(error.text, (path + ": the password is longer than 65535 bytes\n").c_str());
}

// The commands taken at the given times (ms), on a clock the test moves as
// the bridge's loop would: the commands of each moment first, then the
// timers. The times at which frames go out.
std::vector<long long> framesAt(const std::vector<long long>& commands) {
    // The times must be in ascending order and start at 1 or later. The clock starts at 1 and a
    // command is taken when its time is hit exactly, so one that was passed over would keep the
    // loop running.
    CommandWindow window = noCommandWaiting();
    std::vector<long long> frames;
    size_t next = 0;
    // Runs until the commands are used up and the window is empty, so the last frame is not lost.
    // A due time of 0 means that nothing waits, which is why the clock does not start at 0.
    for (long long now = 1; next < commands.size() || windowDue(window) != 0; ++now) {
        for (; next < commands.size() && commands[next] == now; ++next) windowAdd(window, now);
        const long long due = windowDue(window);
        if (due != 0 && due <= now) {
            frames.push_back(now);
            // The next command opens a new window with its own limits, as the frame has taken
            // along what was waiting.
            window = noCommandWaiting();
        }
    }
    return frames;
}

std::vector<long long> every(long long fromMs, long long stepMs, int count) {
    std::vector<long long> times;
    for (int i = 0; i < count; ++i) times.push_back(fromMs + i * stepMs);
    return times;
}

TEST(CommandWindow, CommandsCloseTogetherBecomeOneFrameAndAStreamStillMovesTheUnit) {
    // A frame goes out 100 ms after the latest command, but no later than 1000 ms after the first
    // one in its window. Commands at 5 and 8 give 108. A command each 10 ms keeps pushing the
    // quiet time on, so the window opened at 5 closes at 1005; the command at 1005 is still in it,
    // the next window opens at 1015 and closes at 2015.
    const struct {
        const char* what;
        std::vector<long long> commands;
        std::vector<long long> frames;
    } cases[] = {
        {"one command, after the quiet time", {5}, {105}},
        {"Home Assistant's pair", {5, 8}, {108}},
        {"two apart", {5, 106}, {105, 206}},
        {"a hundred in a second and the last", every(5, 10, 101), {1005}},
        {"a stream: a frame a second, the last after the quiet time",
         every(5, 10, 300),
         {1005, 2015, 3025}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(framesAt(c.commands), c.frames);
    }
}

// Commands as Home Assistant sends them, each with whether a partner may
// follow it, through the window and a loop that is busy for `airMs` while a
// frame is on the air (what comes meanwhile is taken after it). The times
// at which frames start.
struct Taken {
    long long at;
    // With true the window stays open for the quiet time; with false it closes at once and takes
    // along what was waiting. framesAt leaves this argument out and gets the waiting kind.
    bool partner;
};
std::vector<long long> framesOf(const std::vector<Taken>& commands, long long airMs) {
    CommandWindow window = noCommandWaiting();
    std::vector<long long> frames;
    size_t next = 0;
    for (long long now = 1; next < commands.size() || windowDue(window) != 0; ++now) {
        // "At or before now" and not "equal" as in framesAt, because the clock jumps while a frame
        // is sent and passes over the times of commands.
        for (; next < commands.size() && commands[next].at <= now; ++next)
            windowAdd(window, now, commands[next].partner);
        const long long due = windowDue(window);
        if (due != 0 && due <= now) {
            frames.push_back(now);
            window = noCommandWaiting();
            // The loop adds one more, so after a frame at 5 with 150 ms of air the next look is at
            // 156 and takes what came from 6 to 156 together.
            now += airMs;
        }
    }
    return frames;
}

std::vector<Taken> lone(long long fromMs, long long stepMs, int count) {
    std::vector<Taken> taken;
    for (long long t : every(fromMs, stepMs, count)) taken.push_back({t, false});
    return taken;
}

TEST(CommandWindow, ALoneCommandGoesAtOnceAndHomeAssistantsPartnersStillMakeOneFrame) {
    // A row without frames, the slider, is checked by its bounds instead of by exact times. In the
    // others, a command without a partner sends the frame at its own time: power at 5 and mode at
    // 8 would wait until 108, but the temperature at 11 closes the window at 11 with all three in
    // one frame.
    const struct {
        const char* what;
        std::vector<Taken> commands;
        std::vector<long long> frames;
    } cases[] = {
        {"a temperature alone: at once", {{5, false}}, {5}},
        {"the power alone waits for a mode", {{5, true}}, {105}},
        {"power, then mode: one frame once quiet", {{5, true}, {8, true}}, {108}},
        {"power, mode, temperature: one frame with the temperature",
         {{5, true}, {8, true}, {11, false}},
         {11}},
        {"a fan command while a mode waits closes the window", {{5, true}, {30, false}}, {30}},
        {"two lone commands apart: two frames", {{5, false}, {500, false}}, {5, 500}},
        // A slider: a command every 10 ms for 3 s; frames as fast as the air
        // allows, the last holding the last value.
        {"a slider's stream", lone(5, 10, 300), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<long long> frames = framesOf(c.commands, 150);
        if (!c.frames.empty()) {
            EXPECT_EQ(frames, c.frames);
            continue;
        }
        // At least one frame a second, and one starting after the last command.
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i] - frames[i - 1], 1000) << i;
        ASSERT_FALSE(frames.empty());
        // The last frame may not start before the last command at 2995, or that command's value
        // would not be in it.
        EXPECT_GE(frames.back(), c.commands.back().at);
        // With 150 ms of air the frames start 151 ms apart: 5, 156, 307 and so on up to 3025,
        // which makes 21. The bound is 3000 / 150 + 2 = 22.
        EXPECT_LE(frames.size(), 3000u / 150 + 2) << "no more than the air allows";
    }
}

// Standard error as the journal sees it: each line with its priority when
// JOURNAL_STREAM names the stream, plain text otherwise (a pipe, a file, a
// JOURNAL_STREAM of another stream or of no form).
TEST(LogLine, ThePriorityGoesBeforeEachLineOnlyWhenStandardErrorIsTheJournal) {
    // A writable array and not a pointer to a literal, since mkstemp puts the name it chose in
    // place of the X's.
    char path[] = "/tmp/irbeam-log-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    struct stat st;
    ASSERT_EQ(fstat(file, &st), 0);
    // systemd writes JOURNAL_STREAM as the device and inode number of the stream with a colon
    // between them. Built from the temporary file, it makes that file pass for the journal.
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // What is still buffered has to go to the old standard error before the descriptor is
    // exchanged, or it would land in the file and spoil the comparison.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
    const char* before = std::getenv("JOURNAL_STREAM");
    // Copied, because setenv below may change or release the text that getenv pointed to.
    const std::string kept = before != nullptr ? before : "";
    // The first value names this very file and must bring the priorities; the other three, another
    // stream, a word of no form and an empty one, must give plain text.
    for (const char* stream : {mine.c_str(), "1:2", "x", ""}) {
        setenv("JOURNAL_STREAM", stream, 1);
        // One call with two lines in it: each line needs its own priority, as the journal reads
        // the prefix line by line.
        logLine(PRIORITY_WARNING, "lost %s\nand %d\n", "it", 2);
        logLine(PRIORITY_INFO, "sent\n");
    }
    // Flushed again before the old standard error comes back, so the last lines are in the file
    // when it is read.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (before != nullptr)
        setenv("JOURNAL_STREAM", kept.c_str(), 1);
    else
        unsetenv("JOURNAL_STREAM");
    std::string text(4096, '\0');
    // pread reads from offset 0 whatever the file's position is; after the writes that position is
    // at the end, where a plain read would find nothing.
    text.resize(static_cast<size_t>(pread(file, text.data(), text.size(), 0)));
    close(file);
    unlink(path);
    std::string plain;
    // One plain copy for each of the three values that do not name the file.
    for (int i = 0; i < 3; ++i) plain += "lost it\nand 2\nsent\n";
    EXPECT_EQ(text, "<4>lost it\n<4>and 2\n<6>sent\n" + plain);
    EXPECT_FALSE(isJournalStream(nullptr, STDERR_FILENO));
    // The right numbers with something behind them are not a match: the whole value has to fit.
    EXPECT_FALSE(isJournalStream((mine + "x").c_str(), STDERR_FILENO));
}

// Outside text in a log line: nothing in it can end the line, start another
// or pass for something it is not.
TEST(LogText, EscapesWhatCouldForgeALineAndCutsTheRest) {
    // Control characters become visible escapes, so a newline shows as a backslash and an n and
    // the line goes on. The backslash itself is doubled; without that, a text holding the two
    // characters \n would look the same as an escaped newline. Valid UTF-8 is left as it is, while
    // bytes that do not form it are shown one by one in hexadecimal.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"cool", "cool"},
        {"K\xc3\xbc"
         "che \xe2\x82\xac \xf0\x9f\x98\x80",
         "K\xc3\xbc"
         "che \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\nsent 49 06", "a\\nsent 49 06"},
        {"\r\t\x1b[2J\x7f", "\\r\\t\\x1b[2J\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"K\xfc"
         "che",
         "K\\xfc"
         "che"},                                                  // Latin-1
        {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
        {std::string("a\0b", 3), "a\\x00b"},
        {std::string(LOG_TEXT_LIMIT, 'x') + "more", std::string(LOG_TEXT_LIMIT, 'x') + "..."},
    };
    char out[LOG_TEXT_SIZE];
    for (const auto& c : cases) EXPECT_EQ(logText(c.text.data(), c.text.size(), out), c.shown);
    // The longest: every byte an escape.
    const std::string worst(LOG_TEXT_LIMIT + 10, '\x01');
    // The limit counts bytes of the input and not of the output. Each 0x01 becomes the four
    // characters \x01, and the three dots for the cut come on top, which is the most that the
    // buffer has to hold.
    EXPECT_EQ(std::strlen(logText(worst.data(), worst.size(), out)), LOG_TEXT_LIMIT * 4 + 3);
    // The form without a length takes a C string, and null gives an empty text.
    EXPECT_STREQ(logText(nullptr, out), "");
}

TEST(RefusalLog, OneLineASecondForEachTopicAndTheCountOfTheRest) {
    RefusalLog log = noRefusals();
    char topic[REFUSAL_TOPIC_SIZE];
    long left = 0;
    EXPECT_TRUE(refusalToLog(log, "t/set", 5));
    EXPECT_TRUE(refusalToLog(log, "t/set/mode", 6));  // each topic its own
    // From 10 to 990 in steps of 10 there are 99 refusals, all in the second that began with the
    // line at 5. They are counted and not logged.
    for (long long at = 10; at < 1000; at += 10) EXPECT_FALSE(refusalToLog(log, "t/set", at));
    // The first line at 5 plus 1000 ms. The topic logged at 6 has nothing held back and so sets no
    // time of its own.
    EXPECT_EQ(refusalCountDue(log), 1005);
    EXPECT_FALSE(refusalCountEnded(log, 1004, topic, sizeof topic, left));
    ASSERT_TRUE(refusalCountEnded(log, 1005, topic, sizeof topic, left));
    EXPECT_STREQ(topic, "t/set");
    EXPECT_EQ(left, 99);
    // Handing out a count clears it, so the same number cannot be logged twice, and the caller can
    // ask in a loop until nothing is left.
    EXPECT_FALSE(refusalCountEnded(log, 1005, topic, sizeof topic, left));
    EXPECT_EQ(refusalCountDue(log), 0);
    // The count's line starts the next second: one more line at most in it.
    EXPECT_FALSE(refusalToLog(log, "t/set", 1500));
    // The count's line went out at 1005, so its second ends at 2005; the refusal at 1500 is the
    // one it held back.
    ASSERT_TRUE(refusalCountEnded(log, 2005, topic, sizeof topic, left));
    EXPECT_EQ(left, 1);
    // Refusals more than a second apart are each logged.
    EXPECT_TRUE(refusalToLog(log, "t/set", 4000));
    EXPECT_TRUE(refusalToLog(log, "t/set", 5001));
    EXPECT_TRUE(refusalToLog(log, "t/set/mode", 5001));

    // More topics at once than it keeps: the rest are told as one.
    RefusalLog many = noRefusals();
    for (int i = 0; i < REFUSAL_LOG_TOPICS; ++i)
        EXPECT_TRUE(refusalToLog(many, ("t/set/" + std::to_string(i)).c_str(), 0));
    for (int i = 0; i < REFUSAL_LOG_TOPICS; ++i)
        EXPECT_FALSE(refusalToLog(many, ("t/set/" + std::to_string(i)).c_str(), 1));
    // The slots are all taken, so a new topic gets no line even for its first refusal. It goes
    // into a shared count, which is given out under an empty topic.
    EXPECT_FALSE(refusalToLog(many, "t/set/other", 2));
    EXPECT_FALSE(refusalToLog(many, "t/set/another", 3));
    long counted = 0, elsewhere = 0;
    // 1002 is a second after the first refusal that found no slot, so the counts of the slots and
    // the shared one are both due. The empty topic tells them apart.
    while (refusalCountEnded(many, 1002, topic, sizeof topic, left))
        (topic[0] == '\0' ? elsewhere : counted) += left;
    EXPECT_EQ(counted, REFUSAL_LOG_TOPICS);
    EXPECT_EQ(elsewhere, 2);
    // With each count handed out nothing is due any more, so the bridge's timer has nothing to
    // wait for.
    EXPECT_EQ(refusalCountDue(many), 0);
}

}  // namespace
