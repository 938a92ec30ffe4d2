// The pigpio transmitter: the only code that talks to pigpio. Every pulse is built
// before pigpio starts, so nothing is computed while the wave plays.
#include "pigpio_transmitter.h"

#include <pigpio.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "elapsed.h"
#include "held_signals.h"

namespace {

constexpr int PULSE_CAPACITY = 12000;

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
    for (int i = 0; i < count && total <= PULSE_CAPACITY; ++i) {
        if (i % 2 == 0) {
            const long long cycles = cyclesIn(frequency, durations[i]);
            total += cycles > 0 ? 2 * cycles : 0;
        } else {
            total += 1;
        }
    }
    return total;
}

long long waveLengthUs(const gpioPulse_t* pulses, int count) {
    long long total = 0;
    for (int i = 0; i < count; ++i) total += pulses[i].usDelay;
    return total;
}

// Waits for the wave to go out, but no longer than its own length and a
// second: a wave that never ends is stopped rather than wait for ever with
// the settings locked.
bool waitForWave(long long waveUs) {
    constexpr long long MARGIN_US = 1000000;
    const timespec start = monotonicNow();
    while (gpioWaveTxBusy()) {
        if (usSince(start) > waveUs + MARGIN_US) {
            gpioWaveTxStop();
            std::fprintf(stderr, "Wave still sending after %lld ms: stopped.\n",
                         (waveUs + MARGIN_US) / 1000);
            return false;
        }
        time_sleep(0.1);
    }
    return true;
}

// Everything between pigpio's start and its end; returns the exit status.
int playWave(unsigned int gpio, gpioPulse_t* pulses, int pulseCount) {
    // pigpio would otherwise open a command FIFO and a TCP port for anyone
    // on the network while the run holds it.
    gpioCfgInterfaces(PI_DISABLE_FIFO_IF | PI_DISABLE_SOCK_IF);
    if (gpioInitialise() < 0) {
        std::puts("GPIO Initialization failed");
        return 1;
    }
    gpioSetMode(gpio, PI_OUTPUT);
    gpioWrite(gpio, 0);
    gpioWaveClear();
    gpioWaveAddGeneric(static_cast<unsigned>(pulseCount), pulses);
    const int waveId = gpioWaveCreate();
    int status = 0;
    if (waveId < 0) {
        std::printf("Wave creation failure!\n %i", waveId);
        status = 1;
    } else {
        const int sent = gpioWaveTxSend(static_cast<unsigned>(waveId), PI_WAVE_MODE_ONE_SHOT);
        if (sent < 0) {
            std::fprintf(stderr, "Wave transmission failure: %d\n", sent);
            status = 1;
        }
    }
    if (!waitForWave(waveLengthUs(pulses, pulseCount))) status = 1;
    gpioWrite(gpio, 0);
    if (waveId >= 0) gpioWaveDelete(static_cast<unsigned>(waveId));
    gpioTerminate();
    return status;
}

}  // namespace

int irSlingRaw(unsigned int gpio, int frequency, double dutyCycle, int const* durations,
               int count) {
    if (gpio > 31) return 1;
    // A cut-off frame would be a wrong command: refuse rather than send part.
    if (pulsesNeeded(frequency, durations, count) > PULSE_CAPACITY) {
        std::fprintf(stderr, "Wave too long: more than %d pulses.\n", PULSE_CAPACITY);
        return 1;
    }

    static gpioPulse_t pulses[PULSE_CAPACITY];
    int pulseCount = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            carrierFrequency(gpio, frequency, dutyCycle, durations[i], pulses, &pulseCount);
        else
            gap(gpio, durations[i], pulses, &pulseCount);
    }

    HeldSignals held;
    holdSignals(held);
    const int status = playWave(gpio, pulses, pulseCount);
    releaseSignals(held);
    return status;
}
