// Which LIRC device a program uses, as the configuration names it: "auto",
// "none" or a device path. Shared by the configuration, the transmitter and
// the receiver.
#ifndef IRBEAM_LIRC_CHOICE_H
#define IRBEAM_LIRC_CHOICE_H

// A choice's text, NUL included.
constexpr int LIRC_CHOICE_SIZE = 256;

// True for "auto", "none" or an absolute path short enough to be used.
bool lircChoiceValid(const char* choice);

#endif
