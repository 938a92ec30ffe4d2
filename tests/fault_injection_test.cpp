// The real irbeam binary under strace's fault injection: killed at every system
// call of the settings phase in turn, or given a failing write, fsync, open or
// lock, it must leave every setting file with a whole value, old or new, and a
// state the next run reads and sends as it would any other.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "irbeam_binary.h"

namespace {

using FaultInjection = IrbeamBinaryTest;

struct Call {
    std::string name;
    int nth;           // its place among the run's calls of that name, from 1
    std::string line;  // as strace printed it
};

// The descriptor a call works on (its first argument), or -1.
int firstArgument(const std::string& line, size_t paren) {
    const char* start = line.c_str() + paren + 1;
    char* end = nullptr;
    const long fd = std::strtol(start, &end, 10);
    return end != start && (*end == ',' || *end == ')') ? static_cast<int>(fd) : -1;
}

// What a call returned, or -1.
int result(const std::string& line) {
    const size_t at = line.rfind(") = ");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 4);
}

// The calls of the settings phase in the program's first thread, as strace -f
// logged them: from the lock on, every call on the settings directory's
// descriptor and on the files opened through it. The rest (loading the
// program, an emulator's own look-ups) cannot touch a setting file.
std::vector<Call> settingsCalls(const std::string& log) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::set<int> settingFds;
    int dirFd = -1;
    std::istringstream lines(log);
    std::string firstPid;
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string pid = line.substr(0, space);
        if (firstPid.empty()) firstPid = pid;
        if (pid != firstPid) continue;
        const size_t start = line.find_first_not_of(' ', space);
        const size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos) continue;
        const std::string name = line.substr(start, paren - start);
        if (name.empty() || name[0] == '<') continue;  // a resumed call
        const int nth = ++seen[name];
        const int fd = firstArgument(line, paren);
        if (name == "flock" && dirFd < 0) dirFd = fd;
        if (dirFd < 0 || fd < 0 || (fd != dirFd && settingFds.count(fd) == 0)) continue;
        calls.push_back({name, nth, line});
        if (fd == dirFd && name == "openat" && result(line) >= 0) settingFds.insert(result(line));
        if (name == "close") settingFds.erase(fd);
    }
    return calls;
}

Command traced(const std::vector<std::string>& straceArgs, const std::string& binary = IRBEAM_BIN) {
    // LeakSanitizer cannot work under ptrace; the other checks still can.
    Command command = {STRACE, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), straceArgs.begin(), straceArgs.end());
    const Command program = ownProgram(binary);
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

bool isTemporaryName(const std::string& name) {
    return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".new") == 0;
}

SettingFiles withoutTemporaries(SettingFiles files) {
    for (auto it = files.begin(); it != files.end();)
        it = isTemporaryName(it->first) ? files.erase(it) : std::next(it);
    return files;
}

// The frame line of a -V trace.
std::string frameLine(const std::string& out) {
    const size_t at = out.find("\nhdir ");
    return at == std::string::npos ? "no frame in: " + out
                                   : out.substr(at + 1, out.find('\n', at + 1) - at);
}

struct Scenario {
    const char* name;
    std::vector<std::string> args;
    bool emptyDirectory;
    // Run by an ordinary user in a directory that refuses new files, so that
    // every setting is rewritten where it is.
    bool inPlace = false;
};

// How test names show a scenario.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const Scenario scenarios[] = {
    {"OneChange", {"-t", "70"}, false},
    {"SeveralChanges", {"-t", "70", "-m", "h", "-v", "3"}, false},
    {"FirstRunIntoAnEmptyDirectory", {"-t", "70"}, true},
};

class Faults : public FaultInjection {
protected:
    // A run of the scenario from its own start, with `fault` (such as
    // "signal=SIGKILL" or "error=EIO") injected at call `c`.
    RunResult runWithFault(const Scenario& s, const Call& c, const std::string& fault) {
        prepare(s);
        const std::string inject = c.name + ":" + fault + ":when=" + std::to_string(c.nth);
        return runTraced(s, {"-o", "/dev/null", "-e", "inject=" + inject});
    }

    RunResult runTraced(const Scenario& s, const std::vector<std::string>& straceArgs) {
        if (!s.inPlace) return runProgram(traced(straceArgs), s.args, withoutTransmitter);
        const std::string copy = root + "/irbeam";
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(IRBEAM_BIN, copy);
        return runProgram(traced(straceArgs, copy), s.args, [] {
            withoutTransmitter();
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                std::abort();
        });
    }

    void prepare(const Scenario& s) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (!s.emptyDirectory) writeSettings(defaultFiles());
        if (!s.inPlace) return;
        chmod(root.c_str(), 0755);
        for (const auto& [name, bytes] : defaultFiles()) chmod(settingPath(name).c_str(), 0666);
        chmod(dir.c_str(), 0555);
    }

    // The calls of a clean run, and the files it leaves.
    std::vector<Call> cleanRun(const Scenario& s) {
        prepare(s);
        before = settingFiles();
        const std::string log = root + "/strace.log";
        chmod(root.c_str(), 0777);  // for the log of a run as an ordinary user
        const RunResult r = runTraced(s, {"-o", log});
        EXPECT_EQ(r.status, 1) << r.err;  // the simulated pigpio refused to start
        after = settingFiles();
        const std::vector<Call> calls = settingsCalls(readFile(log));
        std::filesystem::remove(log);
        return calls;
    }

    // Every setting file holds its old or its new content, whole (a file that
    // did not exist may also hold the default that the reset wrote first);
    // besides them there are at most temporary files. A file rewritten in
    // place may still hold the old text's tail after the new first line,
    // which is all that is read of it.
    void expectOldOrNew(bool temporariesAllowed, bool byFirstLine = false) {
        const auto read = [byFirstLine](const std::string& bytes) {
            return byFirstLine ? bytes.substr(0, bytes.find('\n') + 1) : bytes;
        };
        const SettingFiles now = settingFiles();
        for (const auto& [name, bytes] : now) {
            if (isTemporaryName(name)) {
                EXPECT_TRUE(temporariesAllowed) << name << " left behind";
                continue;
            }
            const auto old = before.find(name);
            const bool isOld =
                read(old == before.end() ? defaultFiles().at(name) : old->second) == read(bytes);
            EXPECT_TRUE(isOld || read(after.at(name)) == read(bytes))
                << name << " holds \"" << bytes << '"';
        }
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(now.count(name), 1u) << name << " is gone";
    }

    // The next run over what is left sends what the same values give in a
    // directory that never saw a fault.
    void expectNextRunSendsTheStoredState() {
        const SettingFiles left = withoutTemporaries(settingFiles());
        const RunResult next = run({"-V"}, withoutTransmitter);
        EXPECT_EQ(next.err, "");
        const std::string sent = frameLine(next.out);
        auto known = referenceFrames.find(left);
        if (known == referenceFrames.end()) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directory(dir);
            writeSettings(left);
            known =
                referenceFrames.emplace(left, frameLine(run({"-V"}, withoutTransmitter).out)).first;
        }
        EXPECT_EQ(sent, known->second);
    }

    SettingFiles before, after;
    std::map<SettingFiles, std::string> referenceFrames;
};

// Hundreds of runs each: under qemu a sanitized run starts many times slower,
// and these runs are checked natively with the sanitizers and under qemu
// without them.
#if defined(IRBEAM_UNDER_EMULATOR) && defined(__SANITIZE_ADDRESS__)
constexpr bool EMULATED_WITH_SANITIZERS = true;
#else
constexpr bool EMULATED_WITH_SANITIZERS = false;
#endif

// One test per scenario, so that CTest runs them side by side.
class FaultsInScenario : public Faults, public ::testing::WithParamInterface<Scenario> {
protected:
    // After the base set-up, whose scratch folder the tear-down removes.
    void SetUp() override {
        Faults::SetUp();
        if (EMULATED_WITH_SANITIZERS)
            GTEST_SKIP() << "run natively with the sanitizers and under qemu without them";
    }
};

INSTANTIATE_TEST_SUITE_P(Runs, FaultsInScenario, ::testing::ValuesIn(scenarios),
                         [](const auto& run) { return std::string(run.param.name); });

TEST_P(FaultsInScenario, AKillAtAnySystemCallLeavesEveryValueWholeOldOrNew) {
    const Scenario& s = GetParam();
    const std::vector<Call> calls = cleanRun(s);
    ASSERT_GT(calls.size(), 10u);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.line);
        const RunResult r = runWithFault(s, c, "signal=SIGKILL");
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        expectOldOrNew(true);
        expectNextRunSendsTheStoredState();
    }
}

// A value shorter than the one it replaces leaves the old text's tail until
// the file is shortened: "5\n" over "77\n" reads as 5 at every moment.
TEST_F(Faults, AKillDuringAnInPlaceRewriteLeavesTheOldOrTheNewValue) {
    if (EMULATED_WITH_SANITIZERS) GTEST_SKIP() << "run natively and under qemu without them";
    const Scenario s = {"InPlace", {"-t", "5", "-m", "h", "-D", "0"}, false, true};
    const std::vector<Call> calls = cleanRun(s);
    ASSERT_EQ(after.at("tempf"), "5\n");
    bool truncated = false;
    for (const Call& c : calls) {
        truncated = truncated || c.name == "ftruncate";
        SCOPED_TRACE(c.line);
        const RunResult r = runWithFault(s, c, "signal=SIGKILL");
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        expectOldOrNew(false, true);
        expectNextRunSendsTheStoredState();
    }
    EXPECT_TRUE(truncated) << "no file was rewritten in place";
}

// A setting reaches the disk before its new name does, and the directory
// after the last new name but before the frame goes out: a power cut at any
// moment keeps the old value or the new one, and a unit that got the frame
// never has settings on disk that say otherwise.
TEST_F(FaultInjection, EveryChangeIsOnTheDiskBeforeTheFrameIsSent) {
    writeSettings(defaultFiles());
    const std::string log = root + "/strace.log";
    const RunResult r = runProgram(traced({"-o", log}), {"-t", "70", "-m", "h", "-v", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<int, std::string> temporary;  // descriptor -> setting
    std::set<std::string> flushed, renamed;
    int dirFd = -1;
    bool dirFlushed = false, waveStarted = false;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos) continue;
        const size_t nameStart = line.rfind(' ', paren) + 1;
        const std::string call = line.substr(nameStart, paren - nameStart);
        const int fd = firstArgument(line, paren);
        const size_t quote = line.find("\".");
        if (call == "flock" && dirFd < 0) dirFd = fd;
        if (dirFd < 0) continue;
        if (call == "openat" && fd == dirFd && quote != std::string::npos && result(line) >= 0) {
            const std::string file = line.substr(quote + 2, line.find(".new\"") - quote - 2);
            temporary[result(line)] = file;
        } else if (call == "fsync" && temporary.count(fd)) {
            flushed.insert(temporary[fd]);
        } else if (call == "renameat" && quote != std::string::npos) {
            const std::string file = line.substr(quote + 2, line.find(".new\"") - quote - 2);
            EXPECT_TRUE(flushed.count(file)) << file << " renamed before it was flushed";
            EXPECT_FALSE(dirFlushed) << file << " renamed after the directory's flush";
            renamed.insert(file);
        } else if (call == "fsync" && fd == dirFd) {
            dirFlushed = true;
        } else if (call.find("nanosleep") != std::string::npos &&
                   line.find("tv_nsec=100000000") != std::string::npos && !waveStarted) {
            // The first wait for the wave: the frame is on the air.
            waveStarted = true;
            EXPECT_TRUE(dirFlushed) << "the frame went out before the directory was flushed";
        }
    }
    EXPECT_EQ(renamed, (std::set<std::string>{"tempf", "mode", "vdir"}));
    EXPECT_TRUE(dirFlushed);
    EXPECT_TRUE(waveStarted);
}

// The setting a failure message names.
std::string namedSetting(const std::string& err, const char* prefix, const char* suffix) {
    if (err.rfind(prefix, 0) != 0) return "";
    const size_t end = err.find(suffix);
    return end == std::string::npos ? ""
                                    : err.substr(std::strlen(prefix), end - std::strlen(prefix));
}

TEST_P(FaultsInScenario, AFailedWriteOrFlushKeepsTheOldValueAndEndsWithStatus1) {
    const Scenario& s = GetParam();
    const std::vector<Call> calls = cleanRun(s);
    for (const Call& c : calls) {
        if (c.name != "write" && c.name != "fsync") continue;
        if (c.line.find("(1,") != std::string::npos) continue;  // the program's own output
        for (const char* error : {"ENOSPC", "EIO"}) {
            SCOPED_TRACE(error);
            SCOPED_TRACE(c.line);
            const RunResult r = runWithFault(s, c, std::string("error=") + error);
            EXPECT_EQ(r.status, 1);
            const std::string failed = namedSetting(r.err, "can't write ac_save/", ".\n");
            EXPECT_FALSE(failed.empty() && r.err != "can't write ac_save/.\n") << r.err;
            expectOldOrNew(false);
            if (!failed.empty()) {
                // What the file held before this write: a reset creates a
                // missing file with its default, and not at all if that fails.
                const auto old = before.find(failed);
                const SettingFiles now = settingFiles();
                const auto held = now.find(failed);
                if (old != before.end()) {
                    EXPECT_EQ(held->second, old->second);
                } else if (held != now.end()) {
                    EXPECT_EQ(held->second, defaultFiles().at(failed));
                }
            }
            expectNextRunSendsTheStoredState();
        }
    }
}

TEST_F(Faults, AFailedOpenForReadingChangesNothing) {
    const Scenario& s = scenarios[0];
    const std::vector<Call> calls = cleanRun(s);
    // The third setting file that the load opens.
    std::vector<Call> reads;
    for (const Call& c : calls)
        if (c.name == "openat" && c.line.find("O_RDONLY|O_NONBLOCK") != std::string::npos)
            reads.push_back(c);
    ASSERT_GE(reads.size(), 3u);
    const Call& third = reads[2];
    const size_t quote = third.line.find('"');
    const std::string name =
        third.line.substr(quote + 1, third.line.find('"', quote + 1) - quote - 1);
    const struct {
        const char* error;
        const char* reason;
    } faults[] = {{"EMFILE", "Too many open files"},
                  {"EACCES", "Permission denied"},
                  {"ENFILE", "Too many open files in system"}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.error);
        const RunResult r = runWithFault(s, third, std::string("error=") + f.error);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "can't open ac_save/" + name + " for reading: " + f.reason + ".\n");
        EXPECT_EQ(settingFiles(), before);
    }
}

TEST_F(FaultInjection, ALockThatCannotBeTakenEndsTheRunBeforeAnythingChanges) {
    writeSettings(defaultFiles());
    const std::string vcd = vcdPath();
    const RunResult r =
        runProgram(traced({"-o", "/dev/null", "-e", "inject=flock:error=ENOLCK"}), {"-t", "70"},
                   [&vcd] { setenv("IRBEAM_SIM_VCD", vcd.c_str(), 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't lock ac_save/: " + std::string(std::strerror(ENOLCK)) + ".\n");
    EXPECT_EQ(settingFiles(), defaultFiles());
    EXPECT_FALSE(sent());
}

}  // namespace
