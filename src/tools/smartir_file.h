// A complete SmartIR climate device file for a Broadlink blaster: a code for
// power off and for every operation mode, fan mode and set temperature.
#ifndef IRBEAM_SMARTIR_FILE_H
#define IRBEAM_SMARTIR_FILE_H

#include <cstdint>
#include <cstdio>

#include "state_frame.h"

// The settings other than mode and temperature (vanes, light, flags) come
// from `setting`. Keys are °F from 61 to 86 when the unit is in Fahrenheit
// and the rule sends exact set points, °C from 16 to 30 otherwise.
// False when a code could not be made.
struct FrameRules {
    SetpointRule setpoint;
    TurboRule turbo;
};
bool writeSmartir(FILE* out, const int32_t* setting, FrameRules rules);

#endif
