// A run's one signal through the configured emitter, waited for until it is
// done: for a blaster on MQTT, through a connection of the run's own that
// ends with the send.
#ifndef IRBEAM_EMIT_ONCE_H
#define IRBEAM_EMIT_ONCE_H

#include "config_file.h"
#include "emitter.h"

struct OnceSetup {
    const EmitterConfig* emitter;
    TransmitterSetup local;
    const MqttConfig* mqtt;
};

// Sends through `emitter` (chosen here); true once the send is done.
bool emitOnce(Emitter& emitter, const OnceSetup& setup, const IrSignal& signal, Error& error);

#endif
