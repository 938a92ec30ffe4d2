// The bridge's log: a line for each event, on standard error. Where
// standard error is the journal (systemd names the stream it gave in
// JOURNAL_STREAM, as its device and inode), each line begins with its
// priority in sd-daemon's form, so that `journalctl -p warning` shows what
// matters; anywhere else the lines are plain text.
#ifndef IRBEAM_LOG_LINE_H
#define IRBEAM_LOG_LINE_H

#include <cstdint>

enum LogPriority : uint8_t { PRIORITY_ERROR = 3, PRIORITY_WARNING = 4, PRIORITY_INFO = 6 };

// Writes the text, each of its lines with the priority where standard error
// is the journal.
__attribute__((format(printf, 2, 3))) void logLine(LogPriority priority, const char* format, ...);

// Whether `journalStream` (JOURNAL_STREAM's value, "DEVICE:INODE") names
// the stream open on `fd`.
bool isJournalStream(const char* journalStream, int fd);

#endif
