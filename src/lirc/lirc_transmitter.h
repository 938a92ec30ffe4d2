// The LIRC transmitter: the kernel's /dev/lircN, which makes the carrier
// itself and returns from write() once the signal has been sent.
#ifndef IRBEAM_LIRC_TRANSMITTER_H
#define IRBEAM_LIRC_TRANSMITTER_H

#include <cstdint>

#include "error.h"
#include "ir_signal.h"

// Why the kernel would refuse the signal, or nullptr when it takes it;
// `sendCount` gets the durations to write: the trailing space, which only
// ends the frame and carries no light, is left out.
const char* lircRefusal(const IrSignal& signal, int& sendCount);

// Opens `path` and checks that it is a LIRC device that can send pulses.
// Returns the descriptor, or -1 with the reason in `error`.
int lircOpenSender(const char* path, uint32_t& features, Error& error);

// Sets the carrier and duty cycle where the device can, and sends the
// signal in one write.
bool lircSend(int fd, const char* path, uint32_t features, const IrSignal& signal, Error& error);

#endif
