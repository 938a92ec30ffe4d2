// The LIRC receiver: a /dev/lircN that reads mode2 samples (a gpio-ir
// receiver module, or rc-loopback, which is its own transmitter's receiver),
// opened non-blocking for the caller's poll().
#ifndef IRBEAM_LIRC_RECEIVER_H
#define IRBEAM_LIRC_RECEIVER_H

#include <cstddef>
#include <cstdint>

#include "error.h"
#include "lirc_choice.h"

// The silence that ends a capture: above the 21 ms gap inside a frame and
// the 40 ms between frames that some remotes send, so that one frame is
// never split; short, so that the capture ends soon after the light.
constexpr uint32_t RECEIVE_TIMEOUT_US = 80000;

// "auto" (the first LIRC device that can receive), "none" or a device path;
// and where the kernel lists its LIRC devices and keeps their files.
struct ReceiverSetup {
    const char* choice;
    const char* lircClassDir;  // "/sys/class/lirc"
    const char* deviceDir;     // "/dev"
};

ReceiverSetup receiverSetup(const char* choice);

struct Receiver {
    int fd;              // -1: none
    uint32_t timeoutUs;  // the device's own where it cannot be set
    char path[LIRC_CHOICE_SIZE];
    char warning[LIRC_CHOICE_SIZE + 80];  // a line for the log, or empty
};

// Opens by the setup. "none", and "auto" on a machine without a receiver,
// leave the receiver closed and return true; a named device that cannot
// receive is an error.
bool receiverOpen(Receiver& receiver, const ReceiverSetup& setup, Error& error);

// Reads what the device holds now into `samples`; returns how many (0 when
// there is nothing), or -1 with the reason when the device is gone.
int receiverRead(Receiver& receiver, uint32_t* samples, int capacity, Error& error);

void receiverClose(Receiver& receiver);

#endif
