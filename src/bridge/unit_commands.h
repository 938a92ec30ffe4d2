// A unit's state and what can change it, as plain structs: what the
// bridge's deciders work with, knowing nothing of Home Assistant; the face
// above turns topics and JSON into these and these into JSON.
#ifndef IRBEAM_UNIT_COMMANDS_H
#define IRBEAM_UNIT_COMMANDS_H

#include <cstddef>
#include <cstdint>

#include "setting_table.h"
#include "state_frame.h"

// The fields that a command can set, in the order in which a change applies
// them.
enum CommandField : uint8_t {
    F_POWER,
    F_MODE,
    F_TEMPERATURE,
    F_FAN_MODE,
    F_SWING_MODE,
    F_SWING_HORIZONTAL_MODE,
    F_PRESET,
    F_LIGHT,
    F_XFAN,
    F_HEALTH,
    F_FRESH_AIR,
    F_DISPLAY,
    FIELD_COUNT
};

// What the installation fixes for the bridge's frames.
struct BridgeRules {
    SetpointRule setpoint;
    TurboRule turbo;  // with TURBO_SEND the climate offers the preset "boost"
};

// The settings as stored, the two that are kept only once set included
// (a missing fan file reads 0, a missing power file OFF).
struct UnitState {
    int32_t setting[SETTING_COUNT];
};

// A command's changes: for each field whether it is set and to what, as the
// settings hold it (power 0/1, the mode letter, tempf in °F, the fan 0..3,
// the vane positions 0..6, the preset 0 none, 1 sleep, 2 boost, the flags
// 0/1, the display 0..3). "mode": "off" is a change of power alone.
struct Change {
    bool set[FIELD_COUNT];
    int32_t value[FIELD_COUNT];
};

// No field set.
Change noChange();

// A signal of raw timings to send as it is.
struct EmitterCommand {
    int32_t carrierHz;    // 38000 when absent or null
    int32_t repeatCount;  // how many repeats the timings already hold: never sent again
    int32_t count;        // durations, marks at even indices
};
constexpr size_t EMITTER_PAYLOAD_LIMIT = 16384;
// At most one value for every two characters of the largest payload.
constexpr int32_t EMITTER_MAX_DURATIONS = EMITTER_PAYLOAD_LIMIT / 2;
constexpr int32_t EMITTER_MAX_REPEATS = 20;
// Home Assistant's commands, repeats included, last well under a second; a
// longer signal would keep the transmitter from the unit's own frames.
constexpr long long EMITTER_LONGEST_SIGNAL_US = 2000000;

#endif
