/*
 * Formats a message into a fixed buffer, then writes it to standard error either as it stands or
 * line by line with a priority before each, as a check of the open descriptor decides.
 */
#include "log_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t LOG_LINE_SIZE = 2048;

}  // namespace

bool isJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char end = '\0';
    // The third conversion must fail: "8:123" gives 2, while "8:123x" gives 3 and is refused.
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat st;
    return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void logLine(LogPriority priority, const char* format, ...) {
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Asked each time: a line is rare, and nothing is kept between calls.
    if (!isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {
        std::fputs(text, stderr);
        return;
    }
    for (const char* line = text; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        // The newline counts in the length, so "a\nb" goes out as a prefixed "a\n" and then a
        // prefixed "b".
        const size_t length =
            end != nullptr ? static_cast<size_t>(end - line) + 1 : std::strlen(line);
        std::fprintf(stderr, "<%d>%.*s", static_cast<int>(priority), static_cast<int>(length),
                     line);
        line += length;
    }
}
