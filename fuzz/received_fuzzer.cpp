// A LIRC receiver's mode2 samples, as anyone with a remote in the room can
// make them, through the capture builder, the frame finder and its judge,
// and what the bridge does with a frame: the settings it stores and the
// message it publishes. The first byte chooses the receiver's timeout, the
// rules and the unit; the rest are the samples, four bytes each.
#include <cjson/cJSON.h>
#include <linux/lirc.h>

#include <cstdint>
#include <cstring>

#include "bridge_checks.h"
#include "bridge_state.h"
#include "capture_builder.h"
#include "frame_meaning.h"
#include "fuzz_check.h"
#include "gree_protocol.h"

namespace {

void checkMessage(const CaptureBuilder& b) {
    static char text[receivedJsonSize(CAPTURE_MAX_DURATIONS)];
    CHECK(receivedJson(b.durations, b.count, text, receivedJsonSize(b.count)));
    cJSON* root = cJSON_Parse(text);
    CHECK(root != nullptr);
    CHECK(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "timings")) == b.count);
    cJSON_Delete(root);
}

void judge(const CaptureBuilder& b, uint8_t selector) {
    CHECK(b.count >= 1 && b.count <= CAPTURE_MAX_DURATIONS && b.count % 2 == 1);
    for (int32_t i = 0; i < b.count; ++i)
        CHECK(b.durations[i] >= 1 && b.durations[i] <= static_cast<int32_t>(LIRC_VALUE_MASK));
    checkMessage(b);
    uint8_t frame[GREE_FRAME_BYTES] = {};
    const CaptureVerdict verdict = frameInCapture(b.durations, b.count, frame);
    if (verdict == CAPTURE_NO_FRAME) return;
    CHECK(checkNibbleRight(frame) == (verdict == CAPTURE_FRAME));
    const BridgeRules rules{(selector & 2) ? SETPOINT_EXACT : SETPOINT_TRUNCATE,
                            (selector & 4) ? TURBO_SEND : TURBO_IGNORE};
    UnitState state;
    defaultSettings(state.setting);
    state.setting[S_FAHR] = (selector & 8) ? 0 : 1;
    applyFrame(frame, rules, state);
    checkSettings(state);
    checkState(state, rules);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    static CaptureBuilder builder;
    // The bridge's own timeout, or one shorter than the gap inside a frame.
    captureStart(builder, (selector & 1) ? 80000 : 15000);
    for (size_t at = 1; at + 4 <= size; at += 4) {
        uint32_t sample;
        std::memcpy(&sample, data + at, sizeof sample);
        if (captureSample(builder, sample)) judge(builder, selector);
    }
    if (captureEnd(builder)) judge(builder, selector);
    return 0;
}
