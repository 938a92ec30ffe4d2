// The bridge's infrared side: the emitter (a local transmitter is opened
// when a signal is to go, and opened afresh after a failure: a device
// unplugged and back works again), and the receiver, whose samples become captures, reopened with
// the back-off after it fails.
#ifndef IRBEAM_IR_PORT_H
#define IRBEAM_IR_PORT_H

#include "capture_builder.h"
#include "emitter.h"
#include "lirc_receiver.h"

struct IrPort {
    ReceiverSetup receiverSetup;
    Emitter emitter;
    Receiver receiver;
    bool receiving;  // a receiver is open now: sends can be seen
    CaptureBuilder capture;
    long long captureIdleAt;  // ms; 0: no capture under way
    long long reopenAt;       // ms; 0: the receiver is open, or there is none
    long long reopenBackoff;
};

// Chooses the emitter and opens the receiver; false with the reason when a
// named receiver cannot receive.
bool irPortOpen(IrPort& port, const EmitterSetup& emitter, const ReceiverSetup& receiver,
                Error& error);

void irPortClose(IrPort& port);

// Opens a local transmitter that is not open, logging its warning; false
// with the reason.
bool irPrepare(IrPort& port, Error& error);

// Starts sending one signal: done or failed on return for a local
// transmitter, later for a blaster.
EmitProgress irSend(IrPort& port, const IrSignal& signal, long long nowMs, Error& error);

// "/dev/lirc0", "simulated GPIO 27", "Broadlink RM at HOST" and the like.
void irTransmitterName(const IrPort& port, char* text, size_t size);

// What a capture is handed to.
struct CaptureSink {
    void* context;
    void (*take)(void* context, const int32_t* durations, int32_t count);
};

// Reads what the receiver holds, handing on each capture that ends. False
// when the receiver failed: it is closed, and tried again later.
bool irReceive(IrPort& port, const CaptureSink& sink, long long nowMs);

// When the port's timers are due (a capture gone quiet, a reopen), or 0.
long long irPortDue(const IrPort& port);

// Runs what is due; true when a receiver that had failed is open again.
bool irPortTimers(IrPort& port, const CaptureSink& sink, long long nowMs);

#endif
