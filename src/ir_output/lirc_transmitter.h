// The LIRC transmitter: the kernel's /dev/lircN, which makes the carrier
// itself and returns from write() once the signal has been sent.
#ifndef IRBEAM_LIRC_TRANSMITTER_H
#define IRBEAM_LIRC_TRANSMITTER_H

#include <cstdint>

#include "transmitter.h"

constexpr int LIRC_MAX_DURATIONS = 1024;  // the kernel refuses more in one write
constexpr long long LIRC_MAX_TOTAL_US = 500000;

// Why the kernel would refuse the signal, or nullptr when it takes it;
// `sendCount` gets the durations to write: the trailing space, which only
// ends the frame and carries no light, is left out.
const char* lircRefusal(const IrSignal& signal, int& sendCount);

// Opens `path` and checks that it is a LIRC device that can send pulses.
// Returns the descriptor, or -1 after writing why not on standard error when
// `report` is set.
int lircOpenSender(const char* path, bool report, uint32_t& features);

// Sets the carrier and duty cycle where the device can, and sends the signal
// in one write; closes `fd`. Returns 0, or 1 after one line on standard error.
int lircSend(int fd, const char* path, uint32_t features, const IrSignal& signal);

#endif
