// Captured infrared signals in the forms that receivers and other senders
// give them, read into microsecond durations.
#ifndef IRBEAM_CAPTURE_READERS_H
#define IRBEAM_CAPTURE_READERS_H

#include <cstdint>

constexpr int CAPTURE_CAPACITY = 65536;

// What readCapture found: durations in microseconds, marks at even indices
// (a leading space is dropped, neighbours of one kind are joined).
struct Capture {
    int32_t durations[CAPTURE_CAPACITY];
    int count;
    int carrierHz;    // 0 when the capture does not say
    bool truncated;   // more durations than CAPTURE_CAPACITY: the rest are lost
    char error[200];  // why readCapture returned CAPTURE_UNKNOWN
};

enum CaptureForm {
    CAPTURE_UNKNOWN,    // none of the forms below; captureError says why
    CAPTURE_IR_CTL,     // ir-ctl or mode2 text: "+N -N", "pulse N", "space N", "timeout N"
    CAPTURE_PRONTO,     // a learned Pronto hex code
    CAPTURE_BROADLINK,  // a Broadlink code in base64, with or without "b64:"
    CAPTURE_VCD,        // a value change dump of the LED's pin, carrier and all
};

const char* captureFormName(CaptureForm form);

// Recognises the form of `text` (NUL-terminated) by its content and reads it
// into `capture`.
CaptureForm readCapture(const char* text, Capture& capture);

// Reads `text` as the given form only.
CaptureForm readCaptureAs(CaptureForm form, const char* text, Capture& capture);

#endif
