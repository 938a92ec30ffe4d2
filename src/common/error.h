// What a library call that failed tells its caller: the whole message as the
// program prints it, so that only a program's main decides where it goes and
// which exit status follows.
#ifndef IRBEAM_ERROR_H
#define IRBEAM_ERROR_H

#include <cstdarg>
#include <cstdio>

// What kind of failure it was, for a caller that decides by it; the text is
// for people.
enum ErrorCode : unsigned char {
    ERROR_FAILED,       // any failure without a kind of its own
    ERROR_CANNOT_OPEN,  // a device or file that could not be opened
    ERROR_BUSY,         // others held the settings for longer than the wait
};

struct Error {
    ErrorCode code = ERROR_FAILED;
    char text[4352];  // room for a path of PATH_MAX and the words around it
    bool onStdout;    // pigpio's two messages have always gone to standard output
    char note[256];   // a line for standard error after the message, or empty
};

inline bool failWithArgs(Error& error, ErrorCode code, const char* format, va_list args) {
    std::vsnprintf(error.text, sizeof error.text, format, args);
    error.code = code;
    error.onStdout = false;
    error.note[0] = '\0';
    return false;
}

// Fills `error` (printf-style, newline included) and returns false, so that
// a failing step reads `return failWith(error, ...)`.
__attribute__((format(printf, 2, 3))) inline bool failWith(Error& error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    failWithArgs(error, ERROR_FAILED, format, args);
    va_end(args);
    return false;
}

// The same, with the failure's kind.
__attribute__((format(printf, 3, 4))) inline bool failWithCode(Error& error, ErrorCode code,
                                                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    failWithArgs(error, code, format, args);
    va_end(args);
    return false;
}

// Prints the message where it belongs.
inline void printError(const Error& error) {
    std::fputs(error.text, error.onStdout ? stdout : stderr);
    if (error.note[0] != '\0') {
        std::fflush(stdout);
        std::fputs(error.note, stderr);
    }
}

// For a program's main: prints the message and gives the exit status.
inline int statusAfter(const Error& error, int status) {
    printError(error);
    return status;
}

#endif
