// What a model-3 frame's bytes say, in the terms of irbeam's options.
#ifndef IRBEAM_FRAME_MEANING_H
#define IRBEAM_FRAME_MEANING_H

#include <cstdint>
#include <cstdio>

#include "state_frame.h"

// True when the check nibble is the one that model 3's rule gives. Prints
// both rules' verdicts: "check nibble: ...".
bool printCheck(FILE* out, const uint8_t* frame);

// One line per setting, then the options that make irbeam send the frame
// (with this installation's set-point conversion).
void printMeaning(FILE* out, const uint8_t* frame, SetpointRule rule);

#endif
