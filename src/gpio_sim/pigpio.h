// The part of pigpio's C API that the transmitter uses, declared for the
// simulated GPIO so that the transmitter compiles unchanged against either.
#ifndef IRBEAM_GPIO_SIM_PIGPIO_H
#define IRBEAM_GPIO_SIM_PIGPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t gpioOn;   // mask of the GPIOs switched on at the start of the pulse
    uint32_t gpioOff;  // mask of the GPIOs switched off at the start of the pulse
    uint32_t usDelay;  // microseconds until the next pulse starts
} gpioPulse_t;

#define PI_OUTPUT 1
#define PI_WAVE_MODE_ONE_SHOT 0
#define PI_DISABLE_FIFO_IF 1
#define PI_DISABLE_SOCK_IF 2
#define PI_CFG_NOSIGHANDLER (1 << 10)

// Lets the transmitter name what it drives.
#define IRBEAM_SIMULATED_GPIO 1

int gpioCfgInterfaces(unsigned ifFlags);
uint32_t gpioCfgGetInternals(void);
int gpioCfgSetInternals(uint32_t cfgVal);
int gpioInitialise(void);
void gpioTerminate(void);
int gpioSetMode(unsigned gpio, unsigned mode);
int gpioWrite(unsigned gpio, unsigned level);
int gpioWaveClear(void);
int gpioWaveAddGeneric(unsigned numPulses, gpioPulse_t* pulses);
int gpioWaveCreate(void);
int gpioWaveDelete(unsigned wave_id);
int gpioWaveTxSend(unsigned wave_id, unsigned wave_mode);
int gpioWaveTxBusy(void);
int gpioWaveTxStop(void);
void time_sleep(double seconds);

#ifdef __cplusplus
}
#endif

#endif
