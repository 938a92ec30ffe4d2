#include "run_irbeam.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// A program still running after this long has hung: no run under test, even
// under an emulator on a loaded machine, takes a tenth of it.
constexpr int HANG_LIMIT_S = 300;

// Pipes rather than files: a test may limit the size of files the program
// writes. False when the program hung: both pipes still open at the limit.
bool readBoth(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_LIMIT_S);
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            for (const pollfd& p : fds)
                if (p.fd >= 0) close(p.fd);
            return false;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) break;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

Command ownProgram(const std::string& path) {
    Command command;
#ifdef IRBEAM_LAUNCHER
    std::istringstream launcher(IRBEAM_LAUNCHER);
    for (std::string word; launcher >> word;) command.push_back(word);
#endif
    command.push_back(path);
    return command;
}

Child startProgram(const Command& command, const std::vector<std::string>& args,
                   const std::function<void()>& inChild) {
    std::fflush(nullptr);
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
    Child child = {fork(), outPipe[0], errPipe[0]};
    if (child.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Nothing else of the test's: a program holding the test's own
        // sockets would keep them open and share their unread bytes. Marked
        // rather than closed, so that an emulator running the test keeps its
        // own descriptors until the exec.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) std::abort();
        if (inChild) inChild();
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    return child;
}

// The pipes stay unread meanwhile: the programs under test print far less
// than a pipe holds.
bool hasEnded(const Child& child) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

RunResult waitProgram(const Child& child) {
    RunResult result;
    if (!readBoth(child.outFd, child.errFd, result.out, result.err)) {
        kill(child.pid, SIGKILL);
        result.err += "[the test killed the program: still running after " +
                      std::to_string(HANG_LIMIT_S) + " s]\n";
    }
    int wstatus = 0;
    waitpid(child.pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

RunResult runProgram(const Command& command, const std::vector<std::string>& args,
                     const std::function<void()>& inChild) {
    return waitProgram(startProgram(command, args, inChild));
}
