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

// Sends the signal once and returns the run's exit status. At the moment of
// sending, IRBEAM_LIRC_DEVICE chooses: a device path is used (and one that
// cannot send is an error), "none" means pigpio; unset, the first
// /dev/lircN that can send is used, and without one the signal goes to
// pigpio. With `verbose`, a signal sent through LIRC adds a line naming the
// device to the trace.
int transmit(const IrSignal& signal, bool verbose);

#endif
