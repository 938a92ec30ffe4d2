// The benchmarks' programs under measure: started with their standard error
// (or output) on a pipe that the benchmark reads without blocking, and
// stopped by a signal.
#ifndef IRBEAM_BENCH_PROCESS_H
#define IRBEAM_BENCH_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// ---- reading a process's lines, and its memory -------------------------

// The next line of the process's output that starts with `prefix`, and when
// it arrived.
inline bool nextLine(Proc& p, const char* prefix, std::string& line,
                     std::chrono::steady_clock::time_point& at,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t end;
        while ((end = p.text.find('\n')) != std::string::npos) {
            line = p.text.substr(0, end);
            p.text.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                at = p.lastRead;
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{p.errFd, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        p.lastRead = std::chrono::steady_clock::now();
        char buf[4096];
        const ssize_t n = read(p.errFd, buf, sizeof buf);
        if (n <= 0) return false;
        p.text.append(buf, static_cast<size_t>(n));
    }
}

inline std::string procField(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(line.find_first_not_of(" \t", strlen(key)));
    return "?";
}

inline void memory(pid_t pid, const char* when) {
    std::printf("%-40s Private_Dirty %s   peak RSS (VmHWM) %s\n", when,
                procField(pid, "smaps_rollup", "Private_Dirty:").c_str(),
                procField(pid, "status", "VmHWM:").c_str());
}

#endif
