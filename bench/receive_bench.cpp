// The bridge's own work for one received capture: the mode2 samples into a
// capture, the frame found and judged, the echo looked for and the frame
// taken into the settings; the store's flushes and the publish aside.
#include <benchmark/benchmark.h>

#include "bridge_state.h"
#include "capture_builder.h"
#include "echo_watch.h"
#include "frame_meaning.h"
#include "received_capture.h"

namespace {

void BM_ReceivedCapture(benchmark::State& state) {
    UnitState remote{};
    remote.setting[S_MODE] = 'c';
    remote.setting[S_TEMPF] = 75;
    remote.setting[S_POWER] = 1;
    remote.setting[S_FAN] = 2;
    const BridgeRules rules{SETPOINT_EXACT, TURBO_IGNORE};
    Frame sent(GREE_FRAME_BYTES);
    frameOfState(remote, rules, sent.data());
    const std::vector<uint32_t> samples = samplesOf(captureOf(sent, {100, 20000, 9000, 4500}));
    static CaptureBuilder builder;
    EchoWatch echo = noEcho();
    for (auto _ : state) {
        captureStart(builder, 80000);
        bool done = false;
        for (uint32_t s : samples) done = captureSample(builder, s) || done;
        uint8_t frame[GREE_FRAME_BYTES];
        const CaptureVerdict verdict = frameInCapture(builder.durations, builder.count, frame);
        UnitState settings{};
        const bool stored = verdict == CAPTURE_FRAME && echoOf(echo, frame, 0) == NOT_ECHO &&
                            applyFrame(frame, rules, settings);
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(stored);
    }
}
BENCHMARK(BM_ReceivedCapture);

}  // namespace

BENCHMARK_MAIN();
