// Simulated GPIO behind pigpio's wave API, for machines without pigpio. It
// keeps the wave as added, plays it in real time, and, when IRBEAM_SIM_VCD
// names a file, writes there the pin's levels as they were played: the wave
// up to where it ended or was stopped, then what the pin was last set to;
// with IRBEAM_SIM_MARK_START set, it says on standard error when a wave starts.
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elapsed.h"
#include "gpio_sim_control.h"
#include "pigpio.h"

namespace {

constexpr int MAX_PULSES = 12000;  // pigpio's own limit for one wave
constexpr int TOO_MANY_PULSES = -36;
constexpr int EMPTY_WAVEFORM = -69;
constexpr int BAD_WAVE_ID = -66;
constexpr int MAX_CALLS = 64;
constexpr int CALL_TEXT = 48;

gpioPulse_t wave[MAX_PULSES];
int pulseCount = 0;
unsigned outputGpio = 0;
bool waveCreated = false;
bool sending = false;
timespec sendStart;
long long sendLengthUs = 0;
long long stoppedAtUs = -1;  // -1: the wave was not stopped
int levelAfterWave = -1;     // -1: the pin was not written after the send

uint32_t internals = 0;

bool scripted = false;
int initResult = 0;
int createResult = 0;
int sendResult = 0;
int busyPolls = 0;
char calls[MAX_CALLS][CALL_TEXT];
int callCount = 0;

__attribute__((format(printf, 1, 2))) void record(const char* format, ...) {
    if (!scripted || callCount >= MAX_CALLS) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(calls[callCount++], CALL_TEXT, format, args);
    va_end(args);
}

// IRBEAM_SIM_FAIL lets the program's own tests reach its failure paths:
// init, wave, send, or endless (a wave that never reports its end).
bool failureAsked(const char* call) {
    const char* fail = std::getenv("IRBEAM_SIM_FAIL");
    return fail != nullptr && std::strcmp(fail, call) == 0;
}

long long waveLengthUs() {
    long long total = 0;
    for (int i = 0; i < pulseCount; ++i) total += wave[i].usDelay;
    return total;
}

struct Dump {
    FILE* out;
    bool level;
    long long stamped;
};

void setLevel(Dump& dump, long long at, bool level) {
    if (level == dump.level) return;
    if (at != dump.stamped) std::fprintf(dump.out, "#%lld\n", at);
    dump.stamped = at;
    std::fprintf(dump.out, "%c!\n", level ? '1' : '0');
    dump.level = level;
}

// One 1-bit wire for the output pin; time 0 is the start of the wave.
bool writeVcd(const char* path, long long playedUs) {
    FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "$version irbeam simulated GPIO $end\n"
                 "$timescale 1 us $end\n"
                 "$scope module irbeam $end\n"
                 "$var wire 1 ! gpio%u $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n"
                 "#0\n$dumpvars\n0!\n$end\n",
                 outputGpio);
    const uint32_t pin = 1u << outputGpio;
    Dump dump = {out, false, 0};
    long long now = 0;
    for (int i = 0; i < pulseCount && now < playedUs; ++i) {
        bool next = dump.level;
        if (wave[i].gpioOn & pin) next = true;
        if (wave[i].gpioOff & pin) next = false;
        setLevel(dump, now, next);
        now += wave[i].usDelay;
    }
    if (now > playedUs) now = playedUs;
    if (levelAfterWave >= 0) setLevel(dump, now, levelAfterWave != 0);
    if (now != dump.stamped) std::fprintf(out, "#%lld\n", now);
    return std::fclose(out) == 0;
}

void reportSend() {
    const long long playedUs = stoppedAtUs >= 0 ? stoppedAtUs : sendLengthUs;
    const char* vcd = std::getenv("IRBEAM_SIM_VCD");
    const bool dumped = vcd != nullptr && vcd[0] != '\0' && writeVcd(vcd, playedUs);
    if (scripted) return;
    std::fprintf(stderr, "simulated GPIO %u: %d pulses, %lld us", outputGpio, pulseCount, playedUs);
    if (dumped)
        std::fprintf(stderr, ", wave written to %s\n", vcd);
    else if (vcd != nullptr && vcd[0] != '\0')
        std::fprintf(stderr, ", could not write %s\n", vcd);
    else
        std::fprintf(stderr, " (set IRBEAM_SIM_VCD to a file name to see the wave)\n");
}

// IRBEAM_SIM_SIGNAL=N: signal N arrives while the wave goes out, as a
// caller's timeout or a Ctrl-C would.
void signalDuringWave() {
    const char* number = std::getenv("IRBEAM_SIM_SIGNAL");
    if (number != nullptr && number[0] != '\0') raise(std::atoi(number));
}

}  // namespace

void simScript() {
    scripted = true;
    initResult = 0;
    createResult = 0;
    sendResult = 0;
    busyPolls = 0;
    callCount = 0;
    pulseCount = 0;
}
void simSetInitResult(int result) { initResult = result; }
void simSetCreateResult(int result) { createResult = result; }
void simSetSendResult(int result) { sendResult = result; }
void simSetBusyPolls(int polls) { busyPolls = polls; }
int simCallCount() { return callCount; }
const char* simCall(int index) { return index >= 0 && index < callCount ? calls[index] : ""; }
int simPulseCount() { return pulseCount; }
const gpioPulse_t* simPulses() { return wave; }

extern "C" {

int gpioCfgInterfaces(unsigned ifFlags) {
    record("gpioCfgInterfaces(%u)", ifFlags);
    return 0;
}

uint32_t gpioCfgGetInternals(void) { return internals; }

int gpioCfgSetInternals(uint32_t cfgVal) {
    record("gpioCfgSetInternals(%u)", static_cast<unsigned>(cfgVal));
    internals = cfgVal;
    return 0;
}

int gpioInitialise(void) {
    record("gpioInitialise()");
    if (failureAsked("init")) return -1;
    return scripted ? initResult : 0;
}

void gpioTerminate(void) {
    record("gpioTerminate()");
    if (sending) reportSend();
    sending = false;
}

int gpioSetMode(unsigned gpio, unsigned mode) {
    record("gpioSetMode(%u, %u)", gpio, mode);
    if (mode == PI_OUTPUT) outputGpio = gpio;
    return 0;
}

int gpioWrite(unsigned gpio, unsigned level) {
    record("gpioWrite(%u, %u)", gpio, level);
    if (sending && gpio == outputGpio) levelAfterWave = level != 0;
    return 0;
}

int gpioWaveClear(void) {
    record("gpioWaveClear()");
    pulseCount = 0;
    waveCreated = false;
    return 0;
}

int gpioWaveAddGeneric(unsigned numPulses, gpioPulse_t* pulses) {
    record("gpioWaveAddGeneric(%u)", numPulses);
    if (numPulses > static_cast<unsigned>(MAX_PULSES - pulseCount)) return TOO_MANY_PULSES;
    if (numPulses > 0) std::memcpy(wave + pulseCount, pulses, numPulses * sizeof *pulses);
    pulseCount += static_cast<int>(numPulses);
    return pulseCount;
}

int gpioWaveCreate(void) {
    record("gpioWaveCreate()");
    if (failureAsked("wave")) return EMPTY_WAVEFORM;
    if (scripted && createResult < 0) return createResult;
    if (pulseCount == 0) return EMPTY_WAVEFORM;
    waveCreated = true;
    return 0;
}

int gpioWaveDelete(unsigned wave_id) {
    record("gpioWaveDelete(%u)", wave_id);
    return wave_id == 0 ? 0 : BAD_WAVE_ID;
}

int gpioWaveTxSend(unsigned wave_id, unsigned wave_mode) {
    record("gpioWaveTxSend(%u, %u)", wave_id, wave_mode);
    if (failureAsked("send")) return BAD_WAVE_ID;
    if (scripted && sendResult < 0) return sendResult;
    if (wave_id != 0 || !waveCreated) return BAD_WAVE_ID;
    sendLengthUs = waveLengthUs();
    stoppedAtUs = -1;
    levelAfterWave = -1;
    sendStart = monotonicNow();
    sending = true;
    // For measuring latency: the moment the light would start.
    if (std::getenv("IRBEAM_SIM_MARK_START") != nullptr)
        std::fprintf(stderr, "simulated GPIO %u: wave starts\n", outputGpio);
    signalDuringWave();
    return pulseCount;
}

int gpioWaveTxBusy(void) {
    record("gpioWaveTxBusy()");
    if (scripted) return busyPolls != 0 ? (busyPolls > 0 ? --busyPolls : 0, 1) : 0;
    if (failureAsked("endless")) return sending;
    return sending && stoppedAtUs < 0 && usSince(sendStart) < sendLengthUs;
}

int gpioWaveTxStop(void) {
    record("gpioWaveTxStop()");
    if (sending && stoppedAtUs < 0) {
        const long long now = usSince(sendStart);
        stoppedAtUs = now < sendLengthUs ? now : sendLengthUs;
    }
    return 0;
}

void time_sleep(double seconds) {
    record("time_sleep(%.1f)", seconds);
    // A scripted wave that never ends still lets real time pass, so that a
    // bounded wait can end.
    if ((scripted && busyPolls >= 0) || !(seconds > 0)) return;
    const double whole = static_cast<double>(static_cast<long>(seconds));
    const timespec pause = {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    nanosleep(&pause, nullptr);
}

}  // extern "C"
