// What the LIRC transmitter and receiver share: the kernel's list of LIRC
// devices, and opening one with the checks that it is one.
#ifndef IRBEAM_LIRC_DEVICES_H
#define IRBEAM_LIRC_DEVICES_H

#include <cstdint>

#include "error.h"

// More LIRC devices than any machine has; the kernel numbers them from 0.
constexpr int MOST_LIRC_DEVICES = 64;

// The numbers N of CLASSDIR/lircN in order: the devices as the kernel lists
// them, whatever their numbers. Returns how many.
int lircDeviceNumbers(const char* classDir, int (&numbers)[MOST_LIRC_DEVICES]);

// Opens `path` with `flags` (O_CLOEXEC added) and checks that it is a LIRC
// character device with every feature of `needed` (LIRC_CAN_...), which
// `what` names in the error ("send pulses"). Returns the descriptor, or -1
// with the reason; an open that fails says "can't open".
int lircOpenDevice(const char* path, int flags, uint32_t needed, const char* what,
                   uint32_t& features, Error& error);

#endif
