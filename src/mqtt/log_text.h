// Text from outside (payloads, topics, reasons that quote them) as one log
// line may show it: control characters, backslashes and bytes that are not
// UTF-8 become escapes (\n, \t, \r, \\, \xHH), and the text is cut at
// LOG_TEXT_LIMIT bytes with "..." after, so that no outside text can start
// a line of its own or hide what a line says.
#ifndef IRBEAM_LOG_TEXT_H
#define IRBEAM_LOG_TEXT_H

#include <cstddef>

constexpr size_t LOG_TEXT_LIMIT = 200;
// Room for the limit's bytes each as a four-character escape, "..." and NUL.
constexpr size_t LOG_TEXT_SIZE = LOG_TEXT_LIMIT * 4 + 4;

// Writes the escaped text into `out` (LOG_TEXT_SIZE bytes) and returns it.
const char* logText(const char* text, size_t length, char* out);
const char* logText(const char* text, char* out);

// The bridge's own message (an Error's text) as one line: its trailing
// newline dropped, any other newline a space.
void oneLine(char* text);

#endif
