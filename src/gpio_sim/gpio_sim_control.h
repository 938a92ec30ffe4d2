// Test controls of the simulated GPIO: scripted results, a record of every
// call, and the pulses of the last wave.
#ifndef IRBEAM_GPIO_SIM_CONTROL_H
#define IRBEAM_GPIO_SIM_CONTROL_H

#include "pigpio.h"

// Switches the simulator to scripted mode and clears its record: no real
// waiting, no line on standard error, initialisation, wave creation and
// sending succeed and the wave is busy for 0 polls until told otherwise.
void simScript();
void simSetInitResult(int result);
void simSetCreateResult(int result);
void simSetSendResult(int result);
// Negative: busy for ever, and time_sleep then really sleeps.
void simSetBusyPolls(int polls);

// The calls since simScript, one text each, such as "gpioSetMode(27, 1)".
int simCallCount();
const char* simCall(int index);

// The pulses added to the wave since the last gpioWaveClear.
int simPulseCount();
const gpioPulse_t* simPulses();

#endif
