// From the settings to the frame: the set point, the mode code and the frame
// of model 3, the protocol that every program here speaks.
#ifndef IRBEAM_STATE_FRAME_H
#define IRBEAM_STATE_FRAME_H

#include <cstdint>

#include "gree_protocol.h"
#include "set_point.h"

constexpr int IRBEAM_MODEL = 3;
// The carrier that the frame is sent on.
constexpr int IRBEAM_CARRIER_HZ = 38000;
constexpr int IRBEAM_DUTY_PERCENT = 50;

// The set point of the settings (the rows of the setting table) by the rule.
SetPoint setPointOf(const int32_t* setting, SetpointRule rule);

// A stored mode's code by the mode's row; anything else is auto's.
int modeCodeOf(int32_t modeLetter);

// Whether a frame carries the stored turbo setting, or turbo off as it
// always has.
enum TurboRule : uint8_t { TURBO_IGNORE, TURBO_SEND };

// The command of the settings, the power and a fan speed (0 auto, 1 to 3),
// each reduced to its low 8 bits as the run has always sent them.
GreeCommand commandOf(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                      TurboRule turbo = TURBO_IGNORE);

// The frame's eight bytes for the command, by model 3.
void frameOf(const GreeCommand& command, uint8_t* frame);

// Writes the symbol string (GREE_SYMBOLS characters and a NUL) of that frame.
void encodeState(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                 char* symbols, TurboRule turbo = TURBO_IGNORE);

// The same frame as durations (GREE_DURATIONS of them) in `durations`;
// returns their number.
int encodeDurations(const int32_t* setting, int32_t power, uint8_t fan, SetPoint setPoint,
                    int32_t* durations, TurboRule turbo = TURBO_IGNORE);

#endif
