// The benchmarks' programs under measure: started with their standard error
// (or output) on a pipe that the benchmark reads without blocking, and
// stopped by a signal.
#ifndef IRBEAM_BENCH_PROCESS_H
#define IRBEAM_BENCH_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

struct Proc {
    pid_t pid = -1;
    int errFd = -1;  // standard error, or standard output where asked
    std::string text;
    std::chrono::steady_clock::time_point lastRead;  // when the text's newest bytes arrived
};

inline Proc spawn(const std::vector<std::string>& argv, bool readStdout = false) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], readStdout ? 1 : 2);
    // Only the pipe: a child holding the bench's sockets would keep them open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Proc p;
    if (posix_spawnp(&p.pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    p.errFd = pipeFds[0];
    fcntl(p.errFd, F_SETFL, O_NONBLOCK);
    return p;
}

inline void stop(Proc& p, int signal = SIGTERM) {
    if (p.pid <= 0) return;
    kill(p.pid, signal);
    waitpid(p.pid, nullptr, 0);
    close(p.errFd);
    p.pid = -1;
}

#endif
