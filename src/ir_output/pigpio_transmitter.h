// The pigpio transmitter: plays a raw timing list once as an infrared carrier
// on one GPIO pin.
#ifndef IRBEAM_PIGPIO_TRANSMITTER_H
#define IRBEAM_PIGPIO_TRANSMITTER_H

// Marks (even indices) become whole carrier cycles at `frequency` Hz with the
// given duty cycle, spaces exact silence. Returns 0 once the wave has been
// sent; 1 when the GPIO is above 31, the list needs more pulses than one wave
// holds, pigpio cannot start, the wave cannot be created or sent, or it is
// still going out a second after its own length. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT wait until pigpio has ended, and the pin is left low.
int irSlingRaw(unsigned int gpio, int frequency, double dutyCycle, int const* durations, int count);

#endif
