// What a frame's bytes say: its fields, its check, and the terms of
// irbeam's options.
#ifndef IRBEAM_FRAME_MEANING_H
#define IRBEAM_FRAME_MEANING_H

#include <cstdint>
#include <cstdio>

#include "setting_table.h"
#include "state_frame.h"

// What a frame holds, taken apart by model 3's layout.
struct FrameFields {
    int power, modeBits, fan, swing, sleep;
    int celsius, halfStep, fahr, airchange;
    int turbo, light, health, dry;
    int vdir, hdir, display;
};
FrameFields frameFields(const uint8_t* frame);

// The frame's set point.
SetPoint setPointOfFrame(const FrameFields& fields);

// The row's word of the frame's mode, or null for bits that no mode has.
const SettingWord* modeOfFrame(const FrameFields& fields);

// True when the last byte's high nibble is the check by model 3's rule or
// by model 1's (its low nibble carries no check).
bool checkNibbleRight(const uint8_t* frame);

enum CaptureVerdict : uint8_t { CAPTURE_NO_FRAME, CAPTURE_WRONG_CHECK, CAPTURE_FRAME };
// The first whole frame in captured durations (marks at even indices),
// found with a quarter of each nominal length, into `frame`
// (GREE_FRAME_BYTES), and whether its check nibble is right.
CaptureVerdict frameInCapture(const int32_t* durations, int count, uint8_t* frame);

// True when the check nibble is the one that model 3's rule gives. Prints
// both rules' verdicts: "check nibble: ...".
bool printCheck(FILE* out, const uint8_t* frame);

// One line per setting, then the options that make irbeam send the frame
// (with this installation's set-point conversion).
void printMeaning(FILE* out, const uint8_t* frame, SetpointRule rule);

#endif
