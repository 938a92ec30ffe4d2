// The one seam between the run and whatever sends its light: a signal is a
// carrier, a duty cycle and microsecond durations, marks at even indices, the
// shape that LIRC's write(), the kernel's tx_ir and ir-ctl all take.
#ifndef IRBEAM_TRANSMITTER_H
#define IRBEAM_TRANSMITTER_H

struct IrSignal {
    int carrierHz;
    int dutyPercent;
    const int* durations;
    int count;
};

// The installation's choice: lircDevice "auto", "none" or a device path, and
// the pin that pigpio drives.
struct TransmitterSetup {
    const char* lircDevice;
    unsigned int gpio;
};

// Sends the signal once and returns the run's exit status. At the moment of
// sending, IRBEAM_LIRC_DEVICE (or, when it is unset, the setup's lircDevice)
// chooses: a device path is used (and one that cannot send is an error),
// "none" means pigpio, "auto" the first /dev/lircN that can send, and without
// one pigpio. With `verbose`, a signal sent through LIRC adds a line naming
// the device to the trace.
int transmit(const IrSignal& signal, const TransmitterSetup& setup, bool verbose);

#endif
