// An MQTT command's payload through the bridge's readers. The low four bits
// of the first byte choose the topic (a field's plain payload, the JSON
// object, or at 15 the infrared emitter), the next three the rules and the
// unit; the rest is the payload, none at all when it is empty. What is taken
// keeps every setting within what the unit knows and gives a state that is
// JSON again; what is refused leaves the pending change as it was and says
// why.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>

#include "bridge_checks.h"
#include "bridge_state.h"
#include "fuzz_check.h"
#include "ir_signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    // An empty payload comes as no buffer at all, as libmosquitto gives it.
    const size_t length = size - 1;
    const char* payload = length > 0 ? reinterpret_cast<const char*>(data + 1) : nullptr;
    char reason[REASON_SIZE] = "";
    static int32_t durations[EMITTER_MAX_DURATIONS];
    if (selector % 16 == 15) {
        EmitterCommand command{};
        if (!parseEmitterCommand(payload, length, command, durations, reason)) {
            CHECK(reason[0] != '\0');
            return 0;
        }
        CHECK(command.count >= 1 && command.count <= EMITTER_MAX_DURATIONS);
        CHECK(command.repeatCount >= 0 && command.repeatCount <= EMITTER_MAX_REPEATS);
        for (int32_t i = 0; i < command.count; ++i)
            CHECK(durations[i] >= 1 && durations[i] <= LONGEST_DURATION_US);
        return 0;
    }
    const BridgeRules rules{(selector & 0x10) ? SETPOINT_EXACT : SETPOINT_TRUNCATE,
                            (selector & 0x20) ? TURBO_SEND : TURBO_IGNORE};
    UnitState state;
    defaultSettings(state.setting);
    state.setting[S_FAHR] = (selector & 0x40) ? 0 : 1;
    Change change = noChange();
    // Something pending already, which a refusal must leave alone.
    change.set[F_FAN_MODE] = true;
    change.value[F_FAN_MODE] = 2;
    const Change before = change;
    const bool taken = selector % 16 >= FIELD_COUNT
                           ? parseCommandObject(payload, length, state, rules, change, reason)
                           : parseFieldPayload(static_cast<CommandField>(selector % 16), payload,
                                               length, state, rules, change, reason);
    if (!taken) {
        CHECK(reason[0] != '\0');
        CHECK(std::memcmp(&before, &change, sizeof change) == 0);
        return 0;
    }
    applyChange(change, state);
    checkSettings(state);
    if (rules.turbo == TURBO_IGNORE) CHECK(state.setting[S_TURBO] == 0);
    checkState(state, rules);
    return 0;
}
