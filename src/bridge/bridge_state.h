// The air conditioner as the MQTT bridge shows it: the stored settings as
// Home Assistant's climate, switches and select read them, and commands (one
// JSON object, or one field's plain payload) turned into changes of those
// settings. Pure: no network, no files.
#ifndef IRBEAM_BRIDGE_STATE_H
#define IRBEAM_BRIDGE_STATE_H

#include <cstddef>
#include <cstdint>

#include "setting_table.h"
#include "state_frame.h"
#include "unit_commands.h"

// Each field's name in JSON and in its topic "T/set/<name>".
extern const char* const commandFieldName[FIELD_COUNT];

// Whether Home Assistant's climate may send another field right behind this
// one for the same change: the mode after the power, the temperature after
// the mode. Every other field, and a JSON object, comes alone.
constexpr bool partnerMayFollow(CommandField field) { return field == F_POWER || field == F_MODE; }

constexpr size_t REASON_SIZE = 160;
// Largest payload taken on the command topics.
constexpr size_t COMMAND_PAYLOAD_LIMIT = 4096;

// Reads a JSON object of any fields that can be set into `change` (on top
// of what it already holds), the temperature in the state's current unit.
// False, with the reason and `change` untouched, when anything in it is
// wrong: then nothing of it applies.
bool parseCommandObject(const char* payload, size_t length, const UnitState& state,
                        const BridgeRules& rules, Change& change, char* reason);

// The same for one field's plain payload, such as "cool", "72.0" or "ON".
bool parseFieldPayload(CommandField field, const char* payload, size_t length,
                       const UnitState& state, const BridgeRules& rules, Change& change,
                       char* reason);

// The field of a name, or FIELD_COUNT.
CommandField fieldNamed(const char* name);

// Later changes override earlier ones field by field.
void mergeChange(Change& into, const Change& later);

// Applies the change to the settings; true when any setting differs.
bool applyChange(const Change& change, UnitState& state);

// The lowest whole °F in the remote's range whose frame carries `celsius`
// by the rule, or -1 when none does.
int32_t fahrenheitFor(int32_t celsius, SetpointRule rule);

// Takes what a received frame says into the settings: power, mode, set
// point, temperature unit, fan, both vanes, light, sleep, x-fan, health,
// fresh air, display, and turbo where the rules send it. True when any
// setting differs.
bool applyFrame(const uint8_t* frame, const BridgeRules& rules, UnitState& state);

// The frame of the state, by the rules.
void frameOfState(const UnitState& state, const BridgeRules& rules, uint8_t* frame);

// The durations of that frame (GREE_DURATIONS of them); returns their number.
int durationsOfState(const UnitState& state, const BridgeRules& rules, int32_t* durations);

// What the unit's power draw says, in the state's words: `confirmed`
// ("n/a", "pending", "yes", "no"), `running` ("ON", "OFF", "unknown") and
// `problem` ("ON", "OFF").
struct PowerView {
    const char* confirmed = "n/a";
    const char* running = "unknown";
    const char* problem = "OFF";
};

// The state as one JSON object; `lastSend`, `changedBy` and the power's view
// as given. Null on a failed allocation; the caller frees the text with
// freeJson.
char* stateJson(const UnitState& state, const BridgeRules& rules, const char* lastSend,
                const char* changedBy, const PowerView& power = PowerView{});

// The names that the discovery needs.
struct DeviceNames {
    const char* unitId;
    const char* unitName;
    const char* baseTopic;  // T = baseTopic/unitId
    const char* version;
    bool receiver;  // a LIRC receiver publishes on T/ir/received
};

// Sensors of others that the discovery names: the room's temperature and
// humidity for the climate card (null: none; an empty template: the payload
// is the number), and whether a power sensor gives the unit's running state.
struct ClimateSensors {
    const char* temperatureTopic = nullptr;
    const char* temperatureTemplate = "";
    const char* humidityTopic = nullptr;
    const char* humidityTemplate = "";
    bool power = false;
};

// The retained device-based discovery config for the climate, the four
// switches and the display's select, and with a power sensor the binary
// sensors Running and Problem. The climate's unit and range follow the
// state's fahr setting.
char* discoveryJson(const UnitState& state, const BridgeRules& rules, const DeviceNames& names,
                    const ClimateSensors& sensors = ClimateSensors{});

// The same device's infrared emitter, and its receiver when it has one.
char* infraredDiscoveryJson(const DeviceNames& names);

void freeJson(char* text);

// Home Assistant's infrared receiver's message for a capture,
// {"timings":[+µs,-µs,...],"modulation":38000}, into `text`; false when it
// does not fit in `size`.
bool receivedJson(const int32_t* durations, int32_t count, char* text, size_t size);
// Room for the message of any capture of `count` durations.
constexpr size_t receivedJsonSize(int32_t count) { return static_cast<size_t>(count) * 10 + 48; }

// Home Assistant's infrared emitter command:
// {"timings":[+µs,-µs,...],"modulation":Hz,"repeat_count":n}.
// Reads the command into `durations` (room for EMITTER_MAX_DURATIONS),
// refusing a signal that lasts over EMITTER_LONGEST_SIGNAL_US in all; the
// transmitter checks the signal itself before sending.
bool parseEmitterCommand(const char* payload, size_t length, EmitterCommand& command,
                         int32_t* durations, char* reason);

#endif
