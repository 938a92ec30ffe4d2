// The pigpio transmitter: plays a raw timing list once as an infrared carrier
// on one GPIO pin. pigpio is started and shut down for each signal, so that
// nothing of it runs between sends.
#ifndef IRBEAM_PIGPIO_TRANSMITTER_H
#define IRBEAM_PIGPIO_TRANSMITTER_H

#include <cstdint>

#include "transmitter.h"

// Marks (even indices) become whole carrier cycles at `frequency` Hz with the
// given duty cycle, spaces exact silence. Returns 0 once the wave has been
// sent; 1 when the GPIO is above 31, the list needs more pulses than one wave
// holds, pigpio cannot start, the wave cannot be created or sent, or it is
// still going out a second after its own length, each but the first with its
// message. SIGINT, SIGTERM, SIGHUP and SIGQUIT wait until pigpio has ended,
// and the pin is left low.
int irSlingRaw(unsigned int gpio, int frequency, double dutyCycle, int const* durations, int count);

// Why pigpio cannot send the signal on this pin, or null.
// True when one wave holds the signal's pulses.
bool pigpioWaveFits(const IrSignal& signal);

const char* pigpioRefusal(const IrSignal& signal, uint32_t gpio);

// Sends a signal that pigpioRefusal takes, as irSlingRaw does.
bool pigpioSend(uint32_t gpio, const IrSignal& signal, Error& error);

// "pigpio" or, in a build over the simulated GPIO, "simulated".
const char* pigpioLayerName();

#endif
