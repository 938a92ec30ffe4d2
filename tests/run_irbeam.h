// Test helper: runs a program in the current folder and collects what it did.
#ifndef IRBEAM_TESTS_RUN_IRBEAM_H
#define IRBEAM_TESTS_RUN_IRBEAM_H

#include <functional>
#include <string>
#include <vector>

struct RunResult {
    int status;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct Child {
    int pid;
    int outFd;
    int errFd;
};

using Command = std::vector<std::string>;  // a program and its first arguments

// The command that starts one of the project's own programs: through the
// emulator when the tests themselves run under one.
Command ownProgram(const std::string& path);

// Starts `command` with `args`, standard input empty. `inChild` runs in the
// child just before the program starts (limits, signal dispositions).
Child startProgram(const Command& command, const std::vector<std::string>& args,
                   const std::function<void()>& inChild = {});

// True when the child has ended, without waiting for it.
bool hasEnded(const Child& child);

RunResult waitProgram(const Child& child);

RunResult runProgram(const Command& command, const std::vector<std::string>& args,
                     const std::function<void()>& inChild = {});

#endif
