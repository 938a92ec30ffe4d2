// The pigpio transmitter: the only code that talks to pigpio. Every pulse is built
// before pigpio starts, so nothing is computed while the wave plays. The real
// library is loaded when a signal is first sent through it, so that a run
// through LIRC never loads it and a machine without it still runs irbeam.
#include "pigpio_transmitter.h"

#include <pigpio.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "elapsed.h"
#include "held_signals.h"
#ifndef IRBEAM_SIMULATED_GPIO
#include "loaded_symbol.h"
#endif

namespace {

// The calls made, each through a pointer: to the simulation linked in, or to
// the real library once loaded.
struct Pigpio {
    int (*gpioCfgInterfaces)(unsigned);
    uint32_t (*gpioCfgGetInternals)();
    int (*gpioCfgSetInternals)(uint32_t);
    int (*gpioInitialise)();
    void (*gpioTerminate)();
    int (*gpioSetMode)(unsigned, unsigned);
    int (*gpioWrite)(unsigned, unsigned);
    int (*gpioWaveClear)();
    int (*gpioWaveAddGeneric)(unsigned, gpioPulse_t*);
    int (*gpioWaveCreate)();
    int (*gpioWaveDelete)(unsigned);
    int (*gpioWaveTxSend)(unsigned, unsigned);
    int (*gpioWaveTxBusy)();
    int (*gpioWaveTxStop)();
    void (*time_sleep)(double);
};

#ifdef IRBEAM_SIMULATED_GPIO
bool loadPigpio(Pigpio& p, Error&) {
    p = {gpioCfgInterfaces,  gpioCfgGetInternals, gpioCfgSetInternals, gpioInitialise,
         gpioTerminate,      gpioSetMode,         gpioWrite,           gpioWaveClear,
         gpioWaveAddGeneric, gpioWaveCreate,      gpioWaveDelete,      gpioWaveTxSend,
         gpioWaveTxBusy,     gpioWaveTxStop,      time_sleep};
    return true;
}
#else
constexpr char PIGPIO_LIBRARY[] = "libpigpio.so.1";

// The library stays loaded once it has been: pigpio's threads and exit
// handlers must not outlive its code.
bool loadPigpio(Pigpio& p, Error& error) {
    void* library = dlopen(PIGPIO_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr)
        return failWith(error,
                        "pigpio is not installed (%s): install libpigpio1, or send through a LIRC "
                        "transmitter (see irbeam(1)).\n",
                        dlerror());
    const bool found = loadedSymbol(library, "gpioCfgInterfaces", p.gpioCfgInterfaces) &&
                       loadedSymbol(library, "gpioCfgGetInternals", p.gpioCfgGetInternals) &&
                       loadedSymbol(library, "gpioCfgSetInternals", p.gpioCfgSetInternals) &&
                       loadedSymbol(library, "gpioInitialise", p.gpioInitialise) &&
                       loadedSymbol(library, "gpioTerminate", p.gpioTerminate) &&
                       loadedSymbol(library, "gpioSetMode", p.gpioSetMode) &&
                       loadedSymbol(library, "gpioWrite", p.gpioWrite) &&
                       loadedSymbol(library, "gpioWaveClear", p.gpioWaveClear) &&
                       loadedSymbol(library, "gpioWaveAddGeneric", p.gpioWaveAddGeneric) &&
                       loadedSymbol(library, "gpioWaveCreate", p.gpioWaveCreate) &&
                       loadedSymbol(library, "gpioWaveDelete", p.gpioWaveDelete) &&
                       loadedSymbol(library, "gpioWaveTxSend", p.gpioWaveTxSend) &&
                       loadedSymbol(library, "gpioWaveTxBusy", p.gpioWaveTxBusy) &&
                       loadedSymbol(library, "gpioWaveTxStop", p.gpioWaveTxStop) &&
                       loadedSymbol(library, "time_sleep", p.time_sleep);
    if (!found)
        failWith(error, "%s lacks pigpio's wave functions: %s.\n", PIGPIO_LIBRARY, dlerror());
    dlclose(library);
    return found;
}
#endif

// Halves away from zero, as llround does; long long so that ARM's 32-bit
// long cannot overflow.
long long roundToWhole(double value) { return std::llround(value); }

double cycleUs(double frequency) { return 1000000.0 / frequency; }

long long cyclesIn(double frequency, double durationUs) {
    return roundToWhole(durationUs / cycleUs(frequency));
}

void addPulse(unsigned int onMask, unsigned int offMask, unsigned int delayUs, gpioPulse_t* pulses,
              int* count) {
    pulses[*count].gpioOn = onMask;
    pulses[*count].gpioOff = offMask;
    pulses[*count].usDelay = delayUs;
    ++*count;
}

// A mark as whole carrier cycles, each an on pulse then an off pulse; its
// length is therefore rounded to the played period, not the nominal one.
void carrierFrequency(unsigned int gpio, double frequency, double dutyCycle, double durationUs,
                      gpioPulse_t* pulses, int* count) {
    const double period = cycleUs(frequency);
    const auto onUs = static_cast<unsigned int>(roundToWhole(period * dutyCycle));
    const auto offUs = static_cast<unsigned int>(roundToWhole((1.0 - dutyCycle) * period));
    const long long cycles = cyclesIn(frequency, durationUs);
    const unsigned int pin = 1u << gpio;
    for (long long j = 0; j < 2 * cycles; ++j) {
        if (j % 2 == 0)
            addPulse(pin, 0, onUs, pulses, count);
        else
            addPulse(0, pin, offUs, pulses, count);
    }
}

void gap(unsigned int /*gpio*/, double durationUs, gpioPulse_t* pulses, int* count) {
    // Converting a negative double to unsigned is undefined; such a space is empty.
    const unsigned int delayUs = durationUs > 0.0 ? static_cast<unsigned int>(durationUs) : 0u;
    addPulse(0, 0, delayUs, pulses, count);
}

long long pulsesNeeded(int frequency, int const* durations, int count) {
    long long total = 0;
    for (int i = 0; i < count && total <= PIGPIO_MAX_PULSES; ++i) {
        if (i % 2 == 0) {
            const long long cycles = cyclesIn(frequency, durations[i]);
            total += cycles > 0 ? 2 * cycles : 0;
        } else {
            total += 1;
        }
    }
    return total;
}

int buildWave(unsigned int gpio, int frequency, double dutyCycle, int const* durations, int count,
              gpioPulse_t* pulses) {
    int pulseCount = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            carrierFrequency(gpio, frequency, dutyCycle, durations[i], pulses, &pulseCount);
        else
            gap(gpio, durations[i], pulses, &pulseCount);
    }
    return pulseCount;
}

long long waveLengthUs(const gpioPulse_t* pulses, int count) {
    long long total = 0;
    for (int i = 0; i < count; ++i) total += pulses[i].usDelay;
    return total;
}

// Waits for the wave to go out, but no longer than its own length and a
// second: a wave that never ends is stopped rather than wait for ever with
// the settings locked.
bool waitForWave(const Pigpio& p, long long waveUs, Error& error) {
    constexpr long long MARGIN_US = 1000000;
    const timespec start = monotonicNow();
    while (p.gpioWaveTxBusy()) {
        if (usSince(start) > waveUs + MARGIN_US) {
            p.gpioWaveTxStop();
            return failWith(error, "Wave still sending after %lld ms: stopped.\n",
                            (waveUs + MARGIN_US) / 1000);
        }
        p.time_sleep(0.1);
    }
    return true;
}

// pigpio's two failures have always been reported on standard output.
bool onStdout(Error& error) {
    error.onStdout = true;
    return false;
}

// Without its signal handlers pigpio prints none of its own reasons, so the
// real library's refusal to start gets the usual ones.
bool startFailed(Error& error) {
#ifndef IRBEAM_SIMULATED_GPIO
    std::snprintf(
        error.note, sizeof error.note,
        "pigpio could not start: it needs root, a Raspberry Pi that it knows (not a Pi "
        "5) and no pigpiod running; or send through a LIRC transmitter (see irbeam(1)).\n");
#endif
    return onStdout(error);
}

// pigpio would otherwise open a command FIFO and a TCP port for anyone on
// the network while it runs, and put handlers of its own on every signal,
// which it never gives back.
void configurePigpio(const Pigpio& p) {
    p.gpioCfgInterfaces(PI_DISABLE_FIFO_IF | PI_DISABLE_SOCK_IF);
    p.gpioCfgSetInternals(p.gpioCfgGetInternals() | PI_CFG_NOSIGHANDLER);
}

// Everything between pigpio's start and its end. The first failure is the
// one reported.
bool playWave(const Pigpio& p, unsigned int gpio, gpioPulse_t* pulses, int pulseCount,
              Error& error) {
    configurePigpio(p);
    if (p.gpioInitialise() < 0)
        return failWith(error, "GPIO Initialization failed\n") || startFailed(error);
    bool ok = p.gpioSetMode(gpio, PI_OUTPUT) == 0 ||
              failWith(error, "pigpio can't make GPIO %u an output.\n", gpio);
    p.gpioWrite(gpio, 0);
    p.gpioWaveClear();
    if (ok && p.gpioWaveAddGeneric(static_cast<unsigned>(pulseCount), pulses) < 0)
        ok = failWith(error, "pigpio can't take the wave's %d pulses.\n", pulseCount);
    const int waveId = ok ? p.gpioWaveCreate() : -1;
    if (ok && waveId < 0) {
        ok = failWith(error, "Wave creation failure!\n %i", waveId) || onStdout(error);
    } else if (ok) {
        const int sent = p.gpioWaveTxSend(static_cast<unsigned>(waveId), PI_WAVE_MODE_ONE_SHOT);
        if (sent < 0) ok = failWith(error, "Wave transmission failure: %d\n", sent);
    }
    Error late;
    if (!waitForWave(p, waveLengthUs(pulses, pulseCount), ok ? error : late)) ok = false;
    p.gpioWrite(gpio, 0);
    if (waveId >= 0) p.gpioWaveDelete(static_cast<unsigned>(waveId));
    p.gpioTerminate();
    return ok;
}

bool heldPlay(unsigned int gpio, gpioPulse_t* pulses, int pulseCount, Error& error) {
    Pigpio pigpio;
    if (!loadPigpio(pigpio, error)) return false;
    HeldSignals held;
    holdSignals(held);
    const bool ok = playWave(pigpio, gpio, pulses, pulseCount, error);
    releaseSignals(held);
    return ok;
}

}  // namespace

const char* pigpioLayerName() {
#ifdef IRBEAM_SIMULATED_GPIO
    return "simulated";
#else
    return "pigpio";
#endif
}

int irSlingRaw(unsigned int gpio, int frequency, double dutyCycle, int const* durations,
               int count) {
    if (gpio > HIGHEST_GPIO) return 1;
    // A cut-off frame would be a wrong command: refuse rather than send part.
    if (pulsesNeeded(frequency, durations, count) > PIGPIO_MAX_PULSES) {
        std::fprintf(stderr, "Wave too long: more than %d pulses.\n", PIGPIO_MAX_PULSES);
        return 1;
    }
    gpioPulse_t pulses[PIGPIO_MAX_PULSES];
    const int pulseCount = buildWave(gpio, frequency, dutyCycle, durations, count, pulses);
    Error error;
    if (heldPlay(gpio, pulses, pulseCount, error)) return 0;
    printError(error);
    return 1;
}

bool pigpioWaveFits(const IrSignal& signal) {
    return pulsesNeeded(signal.carrierHz, signal.durations, signal.count) <= PIGPIO_MAX_PULSES;
}

const char* pigpioRefusal(const IrSignal& signal, uint32_t gpio) {
    if (gpio > HIGHEST_GPIO) return "a GPIO above 31";
    if (const char* refusal = signalRefusal(signal)) return refusal;
    if (!pigpioWaveFits(signal)) return "more than 12000 pulses";
    return nullptr;
}

bool pigpioSend(uint32_t gpio, const IrSignal& signal, Error& error) {
    if (const char* refusal = pigpioRefusal(signal, gpio))
        return failWith(error, "%s GPIO %u: signal refused: %s.\n", pigpioLayerName(), gpio,
                        refusal);
    gpioPulse_t pulses[PIGPIO_MAX_PULSES];
    const int pulseCount = buildWave(gpio, signal.carrierHz, signal.dutyPercent / 100.0,
                                     signal.durations, signal.count, pulses);
    return heldPlay(gpio, pulses, pulseCount, error);
}
