#include "run_sequence.h"

#include <cstdio>

#include "GreeHeatpumpIR.h"
#include "config_file.h"
#include "raw_timing.h"
#include "transmitter.h"

char message[100];
static_assert(sizeof message >= GREE_SYMBOLS + 1, "a symbol string and its NUL must fit");

namespace {

constexpr int VALUES_PER_TRACE_LINE = 14;

}  // namespace

void traceRawTiming(const int* durations, int count) {
    for (int i = 0; i < count; ++i) {
        std::printf("%d", durations[i]);
        std::fputs(i == count - 1 ? "\n" : ", ", stdout);
        if (i % VALUES_PER_TRACE_LINE == VALUES_PER_TRACE_LINE - 1) std::putchar('\n');
    }
}

int run_sequence(const RunState& state) {
    const int32_t* s = state.setting;
    GreeSetModel(IRBEAM_MODEL);
    const SetPoint setPoint = setPointOf(s);
    if (state.verbosity) {
        std::printf("Sending IR to %s", Greemodel());
        std::printf(", info: %s\n", Greeinfo());
        std::printf("temperature = %d = %d\n", setPoint.celsius, s[S_TEMPF]);
    }
    // The fan speed is sent as 0 (auto): no setting holds one.
    encodeState(s, state.power, 0, setPoint, message);
    if (state.verbosity) std::printf("hdir %d %s\n", s[S_HDIR], message);
    gen_raw_timing(message);
    if (state.verbosity) traceRawTiming(rawIRsignal, rsp);
    return transmit({IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, rawIRsignal, rsp},
                    {config.lircDevice, config.gpio}, state.verbosity != 0);
}
