#include "run_sequence.h"

#include <cstdio>

#include "emit_once.h"
#include "gree_encoder.h"
#include "raw_timing.h"

char message[100];
static_assert(sizeof message >= GREE_SYMBOLS + 1, "a symbol string and its NUL must fit");

namespace {

constexpr int VALUES_PER_TRACE_LINE = 14;

int transmitFrame(const RunSetup& setup, bool verbose) {
    Emitter emitter;
    const EmitterConfig local{};
    const OnceSetup once{setup.emitter != nullptr ? setup.emitter : &local, setup.transmitter,
                         setup.mqtt};
    Error error;
    const IrSignal signal{IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, rawIRsignal, rsp};
    const bool sent = emitOnce(emitter, once, signal, error);
    std::fputs(emitter.local.warning, stderr);
    if (sent && verbose) {
        if (emitter.local.row == &LIRC_TRANSMITTER) {
            std::printf("sent through LIRC device %s\n", emitter.local.path);
        } else if (once.emitter->choice != EMITTER_LOCAL) {
            char text[EMITTER_NAME_SIZE + 16];
            emitterSentText(emitter, text, sizeof text);
            std::printf("%s\n", text);
        }
    }
    if (!sent) {
        printError(error);
        std::fputs(emitter.local.skipped, stderr);
    }
    emitterClose(emitter);
    return sent ? 0 : 1;
}

}  // namespace

void traceRawTiming(const int* durations, int count) {
    for (int i = 0; i < count; ++i) {
        std::printf("%d", durations[i]);
        std::fputs(i == count - 1 ? "\n" : ", ", stdout);
        if (i % VALUES_PER_TRACE_LINE == VALUES_PER_TRACE_LINE - 1) std::putchar('\n');
    }
}

int run_sequence(const RunState& state, const RunSetup& setup) {
    const int32_t* s = state.setting;
    uint8_t frame[GREE_FRAME_BYTES];
    GreeSetModel(IRBEAM_MODEL);
    const SetPoint setPoint = setPointOf(s, setup.setpoint);
    if (state.verbosity) {
        std::printf("Sending IR to %s", Greemodel());
        std::printf(", info: %s\n", Greeinfo());
        std::printf("temperature = %d = %d\n", setPoint.celsius, s[S_TEMPF]);
    }
    // The fan speed is 0 (auto) unless something has stored one.
    const auto fan = static_cast<uint8_t>(s[S_FAN] & 0xFF);
    const GreeCommand c = commandOf(s, state.power, fan, setPoint, setup.turbo);
    if (setup.turbo == TURBO_SEND) {
        // Greegenmesg sends every frame with turbo off.
        frameOf(c, frame);
        greeSymbolsOf(frame, message);
    } else {
        Greegenmesg(c.power, c.modeCode, c.fan, c.tempC, c.vdir, c.hdir, c.light, c.fahr, c.turbo,
                    c.dry, c.health, c.airchange, c.tempdisplay, c.sleep, c.halfStep, message);
    }
    if (state.verbosity) std::printf("hdir %d %s\n", s[S_HDIR], message);
    // Each run's frame starts the list afresh, so a second run in one
    // process sends its own frame, not the first one's tail.
    rsp = 0;
    gen_raw_timing(message);
    if (state.verbosity) traceRawTiming(rawIRsignal, rsp);
    return transmitFrame(setup, state.verbosity != 0);
}
