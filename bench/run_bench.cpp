// One run's own work: encode the frame, turn it into durations, build and
// hand over the pulse list (to the simulated GPIO, which does not wait).
#include <benchmark/benchmark.h>

#include "gpio_sim_control.h"
#include "gree_encoder.h"
#include "pigpio_transmitter.h"
#include "raw_timing.h"
#include "run_sequence.h"
#include "transmitter.h"

namespace {

void encode() {
    GreeSetModel(3);
    Greegenmesg(1, 3, 0, celsiusFromFahrenheit(77), 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, message);
}

void BM_Encode(benchmark::State& state) {
    for (auto _ : state) {
        encode();
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_Encode);

void BM_RawTiming(benchmark::State& state) {
    encode();
    for (auto _ : state) {
        rsp = 0;
        benchmark::DoNotOptimize(gen_raw_timing(message));
    }
}
BENCHMARK(BM_RawTiming);

void BM_WholeRunWork(benchmark::State& state) {
    simScript();
    for (auto _ : state) {
        encode();
        rsp = 0;
        gen_raw_timing(message);
        benchmark::DoNotOptimize(irSlingRaw(27, 38000, 0.5, rawIRsignal, rsp));
    }
}
BENCHMARK(BM_WholeRunWork);

// What a long-running caller does per command: the settings to durations in
// its own buffer, checked and sent through an open transmitter.
void BM_LibraryCommand(benchmark::State& state) {
    simScript();
    Transmitter transmitter;
    Error error;
    transmitterOpen(transmitter, transmitterSetup("none", 27), error);
    int32_t setting[SETTING_COUNT];
    defaultSettings(setting);
    for (auto _ : state) {
        int32_t durations[GREE_DURATIONS];
        const int count =
            encodeDurations(setting, 1, 0, setPointOf(setting, SETPOINT_EXACT), durations);
        benchmark::DoNotOptimize(transmitterSend(
            transmitter, {IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, durations, count}, error));
    }
    transmitterClose(transmitter);
}
BENCHMARK(BM_LibraryCommand);

}  // namespace

BENCHMARK_MAIN();
