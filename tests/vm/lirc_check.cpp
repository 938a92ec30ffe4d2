// Runs inside a virtual machine whose kernel has rc-loopback's /dev/lirc0,
// which hands every transmitted signal back to its own receive side. As root
// it opens the receiver, runs /bin/irbeam as an ordinary user, reads back what
// the kernel got and decodes it into frame bytes. Prints one line per check
// and a closing line with the count of failures; then times irbeam beside
// ir-ctl sending the same durations.
//
// Usage: lirc_check sim|pigpio   (which transmitter /bin/irbeam falls back to)
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/lirc.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_decode.h"

namespace {

const char DEVICE[] = "/dev/lirc0";
// The program's built-in settings directory, which the machine's start made:
// the source build's, or the package's as the second argument names it.
const char* settingsDir = "/home/pi/etc/ac_save/";
constexpr uid_t PI_USER = 1000;  // in group video, which may open the device
constexpr uid_t OTHER_USER = 1001;
constexpr gid_t VIDEO = 44;

struct Received {
    std::vector<long long> durations;
    unsigned carrier = 0;
};

int openReceiver() {
    const int fd = open(DEVICE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned mode = LIRC_MODE_MODE2;
    unsigned timeoutUs = 100000;  // above the frame's longest space, 42.34 ms
    unsigned on = 1;
    if (ioctl(fd, LIRC_SET_REC_MODE, &mode) != 0 ||
        ioctl(fd, LIRC_SET_REC_TIMEOUT, &timeoutUs) != 0 ||
        ioctl(fd, LIRC_SET_MEASURE_CARRIER_MODE, &on) != 0) {
        std::perror("receiver set-up");
        close(fd);
        return -1;
    }
    return fd;
}

// Samples until the receiver's timeout ends the signal, or `quietMs` of nothing.
Received receive(int fd, int quietMs = 2000) {
    Received got;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) break;
        unsigned sample;
        if (read(fd, &sample, sizeof sample) != sizeof sample) break;
        const unsigned value = LIRC_VALUE(sample);
        if (LIRC_IS_TIMEOUT(sample)) break;
        if (LIRC_IS_FREQUENCY(sample)) {
            // rc-loopback leaves the carrier flag on the idle space that
            // follows, which then reads as a second "carrier": keep the first.
            if (got.carrier == 0) got.carrier = value;
        } else if (LIRC_IS_PULSE(sample)) {
            got.durations.push_back(value);
        } else if (LIRC_IS_SPACE(sample) && !got.durations.empty()) {
            got.durations.push_back(value);  // a leading space is the idle time before
        }
    }
    return got;
}

std::string frameOf(const Received& got) {
    if (got.durations.empty()) return "";
    std::string text;
    for (size_t i = 0; i < got.durations.size(); ++i)
        text += (i % 2 ? " -" : " +") + std::to_string(got.durations[i]);
    return frameOfCapture(text);
}

void clearSettings() {
    const std::string dir = settingsDir;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir + e->d_name).c_str());
    closedir(d);
}

struct Outcome {
    int status;
    std::string out, err;
};

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

Outcome runAs(uid_t uid, const char* device, const std::vector<std::string>& args,
              const char* program = "/bin/irbeam") {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        const gid_t groups[] = {VIDEO};
        if (setgroups(uid == PI_USER ? 1 : 0, groups) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(126);
        if (device != nullptr) setenv("IRBEAM_LIRC_DEVICE", device, 1);
        std::vector<char*> argv = {const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome o;
    o.out = drain(out[0]);  // the programs print far less than a pipe holds
    o.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

struct Check {
    const char* what;
    uid_t uid;
    const char* device;  // IRBEAM_LIRC_DEVICE, or nullptr for none set
    std::vector<std::string> args;
    const char* frame;  // "" when nothing may arrive
    const char* errStart;
    const char* outEnd;
};

bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

int failures = 0;

void report(const Check& c, bool ok, const std::string& detail) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", c.what, detail.empty() ? "" : ": ",
                detail.c_str());
    if (!ok) ++failures;
}

void runCheck(const Check& c, bool pigpioFallback) {
    clearSettings();
    const int rx = openReceiver();
    if (rx < 0) {
        report(c, false, "no receiver");
        return;
    }
    const Outcome o = runAs(c.uid, c.device, c.args);
    const Received got = receive(rx);
    const Received more = receive(rx, 300);  // one frame, and nothing after it
    close(rx);
    const std::string frame = frameOf(got);
    const bool sends = c.frame[0] != '\0';
    // Without a LIRC device, the simulated GPIO "sends" and pigpio, which
    // cannot start in a virtual machine, fails.
    const bool fallsBack = c.device != nullptr && (std::strcmp(c.device, "none") == 0 ||
                                                   std::strcmp(c.device, "auto") == 0);
    const int status = sends ? 0 : fallsBack ? (pigpioFallback ? 1 : 0) : 1;
    std::string detail;
    if (o.status != status) detail += "status " + std::to_string(o.status) + " ";
    if (frame != c.frame) detail += "received [" + frame + "] ";
    if (!more.durations.empty()) detail += "then more: [" + frameOf(more) + "] ";
    if (sends && got.carrier != 38000) detail += "carrier " + std::to_string(got.carrier) + " ";
    if (o.err.rfind(c.errStart, 0) != 0) detail += "stderr [" + o.err + "] ";
    if (!endsWith(o.out, c.outEnd))
        detail += "stdout ends [" + o.out.substr(o.out.size() > 60 ? o.out.size() - 60 : 0) + "] ";
    report(c, detail.empty(), detail);
}

double msOf(const std::chrono::steady_clock::duration& d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Wall time of one whole run, the receiver open so that the kernel delivers.
double timedRun(const char* program, const std::vector<std::string>& args, int& status) {
    const int rx = openReceiver();
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = runAs(PI_USER, nullptr, args, program);
    status = o.status;
    if (status != 0) std::printf("perf: %s: %s", program, o.err.c_str());
    const double ms = msOf(std::chrono::steady_clock::now() - start);
    if (rx >= 0) {
        receive(rx);
        close(rx);
    }
    return ms;
}

std::string readAll(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? "" : drain(fd);
}

void writeText(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path, 0644);
}

// Starts `ir-ctl -r` as root on the loopback device, its text into `path`;
// returns its process. Not with -1: version 1.22 ends a message at the 21 ms
// gap in the middle of a Gree frame.
pid_t startIrCtlReceiver(const char* path, bool mode2) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        if (mode2)
            execl("/bin/ir-ctl", "ir-ctl", "-d", DEVICE, "-r", "--mode2", "-t", "100000", nullptr);
        else
            execl("/bin/ir-ctl", "ir-ctl", "-d", DEVICE, "-r", "-t", "100000", nullptr);
        _exit(127);
    }
    usleep(500000);  // until it has opened the device and set the timeout
    return pid;
}

// Ends the receiver once the timeout after the frame has passed; ir-ctl
// writes each message out at its timeout.
void stopReceiver(pid_t pid) {
    usleep(500000);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct ExportCheck {
    const char* what;
    std::vector<std::string> args;  // irbeam-export's, after -f
    const char* frame;              // what irbeam sends for the same settings
};

// An ir-ctl that sends: Debian 12's own, and Debian 13's with its own C
// library, started through that library's loader.
struct Sender {
    const char* name;
    const char* program;
    std::vector<std::string> first;  // arguments before ir-ctl's own
    bool readsRaw;                   // "+N -N" text, in every machine
};

const Sender senders[] = {
    {"Debian 12's ir-ctl", "/bin/ir-ctl", {}, false},
    {"Debian 13's ir-ctl", "/trixie/ld.so", {"--library-path", "/trixie", "/trixie/ir-ctl"}, true},
};

// An exported form sent by a real ir-ctl through the kernel, received by
// Debian 12's ir-ctl -r in its raw or mode2 form and read back by
// irbeam-decode.
void runExportCheck(const Sender& sender, const char* format, bool receiveMode2,
                    const ExportCheck& c) {
    const std::string what = std::string(format) + " sent by " + sender.name + ", " +
                             (receiveMode2 ? "mode2" : "raw") + " received, " + c.what;
    const Check named = {what.c_str(), PI_USER, nullptr, {}, "", "", ""};
    std::vector<std::string> args = {"-f", format};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome code = runAs(PI_USER, nullptr, args, "/bin/irbeam-export");
    if (code.status != 0) {
        report(named, false,
               "irbeam-export status " + std::to_string(code.status) + ": " + code.err);
        return;
    }
    writeText("/tmp/code.txt", code.out);
    const pid_t receiver = startIrCtlReceiver("/tmp/captured.txt", receiveMode2);
    std::vector<std::string> send = sender.first;
    for (const char* a : {"-d", DEVICE, "-c", "38000", "-D", "50", "--send=/tmp/code.txt"})
        send.push_back(a);
    const Outcome sent = runAs(PI_USER, nullptr, send, sender.program);
    stopReceiver(receiver);
    // Debian 12's ir-ctl refuses the "+N -N" text in the amd64 machine and
    // reads it in the ARM ones; either way what it does must be whole.
    const bool refused = std::strcmp(format, "raw") == 0 && !sender.readsRaw && sent.status != 0 &&
                         sent.err.find("expected integer, got `+9600'") != std::string::npos;
    if (refused) {
        report(named, true, "refused by this build of v4l-utils 1.22");
        return;
    }
    if (sent.status != 0) {
        report(named, false,
               "ir-ctl --send status " + std::to_string(sent.status) + ": " + sent.err);
        return;
    }
    const Outcome decoded = runAs(PI_USER, nullptr, {"/tmp/captured.txt"}, "/bin/irbeam-decode");
    const size_t at = decoded.out.find("\nframe: ");
    const std::string frame = at == std::string::npos ? "" : decoded.out.substr(at + 8, 23);
    std::string detail;
    if (decoded.status != 0)
        detail += "irbeam-decode status " + std::to_string(decoded.status) + " ";
    if (frame != c.frame) {
        std::string said = decoded.out + decoded.err + " in " + readAll("/tmp/captured.txt");
        std::replace(said.begin(), said.end(), '\n', '|');
        detail += "decoded [" + frame + "]: " + said;
    }
    report(named, detail.empty(), detail);
}

// irbeam beside ir-ctl sending the same durations.
void measure() {
    if (access("/bin/ir-ctl", X_OK) != 0) {
        std::printf("perf: no ir-ctl\n");
        return;
    }
    // The durations that irbeam sends for the default state, in the pulse and
    // space lines that ir-ctl reads.
    const Outcome trace = runAs(PI_USER, "none", {"-V"});
    std::vector<long long> durations;
    const size_t start = trace.out.find("\n9600, ");
    size_t at = start == std::string::npos ? trace.out.size() : start + 1;
    // The trace's lines of durations, up to the first line that is not one.
    while (at < trace.out.size() &&
           (std::isdigit(static_cast<unsigned char>(trace.out[at])) || trace.out[at] == '\n')) {
        char* end = nullptr;
        const long long v = std::strtoll(trace.out.c_str() + at, &end, 10);
        at = static_cast<size_t>(end - trace.out.c_str());
        durations.push_back(v);
        while (at < trace.out.size() && (trace.out[at] == ',' || trace.out[at] == ' ')) ++at;
        if (at < trace.out.size() && trace.out[at] == '\n') ++at;
        if (at < trace.out.size() && trace.out[at] == '\n') ++at;
    }
    if (durations.size() % 2 == 0 && !durations.empty()) durations.pop_back();
    long long frameUs = 0;
    std::string text;
    for (size_t i = 0; i < durations.size(); ++i) {
        frameUs += durations[i];
        text += (i % 2 ? "space " : "pulse ") + std::to_string(durations[i]) + "\n";
    }
    FILE* f = std::fopen("/tmp/frame.txt", "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod("/tmp/frame.txt", 0644);
    // Medians of several runs each, taken in turns: the emulated machine's
    // timing wanders from run to run. A first run fills the settings.
    constexpr int ROUNDS = 9;
    std::vector<double> times[2];
    int statuses[2] = {0, 0};
    clearSettings();
    timedRun("/bin/irbeam", {}, statuses[0]);
    for (int round = 0; round < ROUNDS; ++round) {
        times[0].push_back(timedRun("/bin/irbeam", {}, statuses[0]));
        times[1].push_back(timedRun(
            "/bin/ir-ctl", {"-d", DEVICE, "-c", "38000", "-D", "50", "--send=/tmp/frame.txt"},
            statuses[1]));
    }
    double best[2];
    for (int i = 0; i < 2; ++i) {
        std::sort(times[i].begin(), times[i].end());
        best[i] = times[i][ROUNDS / 2];
    }
    const double frameMs = static_cast<double>(frameUs) / 1000.0;
    std::printf(
        "perf: %zu durations, frame %.2f ms; median of 9 runs: irbeam %.2f ms (status %d, %.2f ms "
        "beyond the "
        "frame), ir-ctl %.2f ms (status %d, %.2f ms beyond); ratio %.3f\n",
        durations.size(), frameMs, best[0], statuses[0], best[0] - frameMs, best[1], statuses[1],
        best[1] - frameMs, best[0] / best[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pigpioFallback = argc > 1 && std::strcmp(argv[1], "pigpio") == 0;
    if (argc > 2) settingsDir = argv[2];
    const char* fallbackErr = pigpioFallback ? "" : "simulated GPIO 27: ";
    const Check checks[] = {
        {"defaults, found by itself", PI_USER, nullptr, {}, "49 09 20 58 01 01 00 40", "", ""},
        {"power off", PI_USER, nullptr, {"-p", "0"}, "40 09 20 58 01 01 00 B0", "", ""},
        {"heat at 68 F",
         PI_USER,
         nullptr,
         {"-m", "h", "-t", "68"},
         "4C 04 20 58 01 01 00 20",
         "",
         ""},
        {"every setting changed",
         PI_USER,
         nullptr,
         {"-m", "d", "-v", "2", "-h", "6", "-d", "1", "-H", "1",
          "-a", "1", "-D", "3", "-s", "1", "-l", "0", "-u", "C"},
         "9A 09 C0 51 62 03 00 40",
         "",
         ""},
        {"device named, traced",
         PI_USER,
         DEVICE,
         {"-V", "-t", "70"},
         "49 05 20 58 01 01 00 00",
         "",
         "\nsent through LIRC device /dev/lirc0\n"},
        {"a missing device",
         PI_USER,
         "/dev/lirc7",
         {"-t", "70"},
         "",
         "can't open LIRC device /dev/lirc7: No such file or directory.\n",
         ""},
        {"a user without access",
         OTHER_USER,
         DEVICE,
         {"-t", "70"},
         "",
         "can't open LIRC device /dev/lirc0: Permission denied.\n",
         ""},
        {"none", PI_USER, "none", {"-t", "70"}, "", fallbackErr, ""},
        // The scan passes over a device it cannot open; when pigpio then
        // fails too, the run names the device and why, after pigpio's message.
        {"a user without access, found by itself",
         OTHER_USER,
         "auto",
         {"-t", "70"},
         "",
         pigpioFallback ? "pigpio could not start: it needs root, a Raspberry Pi that it knows "
                          "(not a Pi 5) and no pigpiod running; or send through a LIRC "
                          "transmitter (see irbeam(1)).\n"
                          "can't open LIRC device /dev/lirc0: Permission denied.\n"
                        : fallbackErr,
         pigpioFallback ? "GPIO Initialization failed\n" : ""},
    };
    for (const Check& c : checks) runCheck(c, pigpioFallback);
    const ExportCheck exports[] = {
        {"defaults", {}, "49 09 20 58 01 01 00 40"},
        {"heat at 68 F", {"-m", "h", "-t", "68"}, "4C 04 20 58 01 01 00 20"},
        {"every setting changed",
         {"-m", "d", "-v", "2", "-h", "6", "-d", "1", "-H", "1",
          "-a", "1", "-D", "3", "-s", "1", "-l", "0", "-u", "C"},
         "9A 09 C0 51 62 03 00 40"},
    };
    // Every settings case received in ir-ctl's raw form, the first in its
    // mode2 form too.
    int exportChecks = 0;
    for (const Sender& sender : senders)
        for (const char* format : {"mode2", "raw"})
            for (const ExportCheck& c : exports)
                for (const bool receiveMode2 : {false, true}) {
                    if (receiveMode2 && &c != &exports[0]) continue;
                    runExportCheck(sender, format, receiveMode2, c);
                    ++exportChecks;
                }
    measure();
    std::printf("lirc-vm: %d of %zu checks failed\n", failures,
                sizeof checks / sizeof checks[0] + static_cast<size_t>(exportChecks));
    return failures == 0 ? 0 : 1;
}
