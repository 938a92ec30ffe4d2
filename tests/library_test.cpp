// The library as a long-running program calls it: frames of many settings
// built and sent again and again in one process, transmitters chosen and
// opened once, the checks in front of them, and store transactions that
// leave nothing held between them.
#include <fcntl.h>
#include <grp.h>
#include <linux/lirc.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config_file.h"
#include "frame_finder.h"
#include "frame_symbols.h"
#include "gpio_sim_control.h"
#include "pigpio_transmitter.h"
#include "raw_timing.h"
#include "run_sequence.h"
#include "setting_store.h"
#include "settings_dir.h"
#include "transmitter.h"
#include "trusted_dir.h"

namespace {

using Durations = std::vector<int32_t>;
using Bytes = std::vector<uint8_t>;

// The settings of the i-th command: every setting and the power vary.
void settingsOf(int i, int32_t* setting, int32_t& power) {
    defaultSettings(setting);
    setting[S_MODE] = "chafd"[i % 5];
    setting[S_TEMPF] = 61 + i % 26;
    setting[S_VDIR] = i % 7;
    setting[S_HDIR] = (i / 7) % 7;
    setting[S_LIGHT] = i % 2;
    setting[S_FAHR] = (i / 2) % 2;
    setting[S_SLEEP] = (i / 3) % 2;
    setting[S_DRY] = (i / 5) % 2;
    setting[S_HEALTH] = (i / 11) % 2;
    setting[S_AIRCHANGE] = (i / 13) % 2;
    setting[S_TDISP] = i % 4;
    power = i % 9 == 0 ? 0 : 1;
}

Bytes frameOfDurations(const int32_t* durations, int count) {
    FrameSearch search;
    if (!findFrame(durations, count, search)) return {};
    Bytes frame(GREE_FRAME_BYTES);
    char fault[SYMBOL_FAULT_SIZE];
    return frameFromSymbols(search.symbols, frame.data(), fault) ? frame : Bytes{};
}

// Marks and spaces as the simulated pin played them.
Durations playedDurations() {
    Durations played;
    bool inMark = false;
    for (int i = 0; i < simPulseCount(); ++i) {
        const gpioPulse_t& p = simPulses()[i];
        const bool carrier = p.gpioOn != 0 || p.gpioOff != 0;
        if (played.empty() || carrier != inMark) played.push_back(0);
        played.back() += static_cast<int32_t>(p.usDelay);
        inMark = carrier;
    }
    return played;
}

// What a LIRC device's reader gets: the durations of one write.
Durations readLircWrite(int fd) {
    unsigned int values[LIRC_MAX_DURATIONS];
    const ssize_t got = read(fd, values, sizeof values);
    return got <= 0 ? Durations{}
                    : Durations(values, values + static_cast<size_t>(got) / sizeof values[0]);
}

size_t heapInUse() { return mallinfo2().uordblks; }

TEST(Library, FramesOfManySettingsSentAgainAndAgainArriveExactly) {
    simScript();
    Transmitter pigpio;
    Error error;
    ASSERT_TRUE(transmitterOpen(pigpio, transmitterSetup("none", 27), error)) << error.text;
    // A LIRC device as its reader sees it: one write of the signal without
    // its trailing space, nothing else. A socket pair stands for the device.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    Transmitter lirc = pigpio;
    lirc.row = &LIRC_TRANSMITTER;
    lirc.fd = pair[0];
    lirc.features = LIRC_CAN_SEND_PULSE;
    std::snprintf(lirc.path, sizeof lirc.path, "fake LIRC device");

    size_t heapAfterFirst = 0;  // bytes in use after the first hundred
    for (int i = 0; i < 600; ++i) {
        int32_t setting[SETTING_COUNT], power;
        settingsOf(i, setting, power);
        const GreeCommand command = commandOf(setting, power, static_cast<uint8_t>(i % 4),
                                              setPointOf(setting, SETPOINT_EXACT));
        Bytes expected(GREE_FRAME_BYTES);
        frameOf(command, expected.data());
        int32_t durations[GREE_DURATIONS];
        const int count = encodeDurations(setting, power, static_cast<uint8_t>(i % 4),
                                          setPointOf(setting, SETPOINT_EXACT), durations);
        ASSERT_EQ(count, GREE_DURATIONS);
        const IrSignal signal = {IRBEAM_CARRIER_HZ, IRBEAM_DUTY_PERCENT, durations, count};

        ASSERT_TRUE(transmitterSend(pigpio, signal, error)) << i << ": " << error.text;
        ASSERT_EQ(simPulseCount(), 4581) << i;
        const Durations played = playedDurations();
        ASSERT_EQ(frameOfDurations(played.data(), static_cast<int>(played.size())), expected) << i;

        ASSERT_TRUE(transmitterSend(lirc, signal, error)) << i << ": " << error.text;
        const Durations written = readLircWrite(pair[1]);
        ASSERT_EQ(written, Durations(durations, durations + count - 1)) << i;
        ASSERT_EQ(frameOfDurations(written.data(), static_cast<int>(written.size())), expected)
            << i;
        // After a first hundred, which may fill what the C library keeps
        // for itself: from then on, the 500 commands may add nothing.
        if (i == 99) heapAfterFirst = heapInUse();
    }
    EXPECT_LE(heapInUse(), heapAfterFirst);
    // How a log line names each.
    char name[64];
    transmitterName(pigpio, name, sizeof name);
    EXPECT_STREQ(name, "simulated GPIO 27");
    transmitterName(lirc, name, sizeof name);
    EXPECT_STREQ(name, "fake LIRC device");
    transmitterClose(lirc);
    close(pair[1]);
    transmitterClose(pigpio);
}

// The run's own global list: each run starts it afresh.
TEST(Library, EachRunSequenceInOneProcessSendsItsOwnFrame) {
    for (int i = 0; i < 3; ++i) {
        simScript();
        RunState state;
        int32_t power;
        settingsOf(i + 1, state.setting, power);
        state.power = power;
        state.verbosity = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_sequence(state, {SETPOINT_TRUNCATE, transmitterSetup("none", 27)}), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rsp, GREE_DURATIONS);
        EXPECT_EQ(simPulseCount(), 4581);
        Bytes expected(GREE_FRAME_BYTES);
        frameOf(commandOf(state.setting, power, 0, setPointOf(state.setting, SETPOINT_TRUNCATE)),
                expected.data());
        const Durations played = playedDurations();
        EXPECT_EQ(frameOfDurations(played.data(), static_cast<int>(played.size())), expected);
    }
}

TEST(Library, EveryTransmitterRefusesWhatItCannotSendWithAReason) {
    const Durations frame(GREE_DURATIONS, 700);
    const Durations tooLong = {500001, 100};
    const Durations empty;
    Durations manyPulses;  // 17 x 731 pulses
    for (int i = 0; i < 17; ++i) manyPulses.insert(manyPulses.end(), {9600, 100});
    const struct {
        const char* what;
        int32_t carrierHz, dutyPercent;
        const Durations& durations;
        uint32_t gpio;
        const char* refusal;  // by pigpio; null: sent
    } cases[] = {
        {"the frame", 38000, 50, frame, 27, nullptr},
        {"20 kHz", 20000, 50, frame, 27, nullptr},
        {"60 kHz", 60000, 50, frame, 27, nullptr},
        {"below 20 kHz", 19999, 50, frame, 27, "a carrier outside 20 to 60 kHz"},
        {"above 60 kHz", 60001, 50, frame, 27, "a carrier outside 20 to 60 kHz"},
        {"duty 0", 38000, 0, frame, 27, "a duty cycle outside 1 to 99 %"},
        {"duty 100", 38000, 100, frame, 27, "a duty cycle outside 1 to 99 %"},
        {"a duration over 500 ms", 38000, 50, tooLong, 27, "a duration over 500000 us"},
        {"nothing", 38000, 50, empty, 27, "no marks"},
        {"GPIO 31", 38000, 50, frame, 31, nullptr},
        {"GPIO 32", 38000, 50, frame, 32, "a GPIO above 31"},
        {"12427 pulses", 38000, 50, manyPulses, 27, "more than 12000 pulses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simScript();
        const IrSignal signal = {c.carrierHz, c.dutyPercent, c.durations.data(),
                                 static_cast<int32_t>(c.durations.size())};
        Error error;
        const bool sent = pigpioSend(c.gpio, signal, error);
        EXPECT_EQ(sent, c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_EQ(std::string(error.text), "simulated GPIO " + std::to_string(c.gpio) +
                                                   ": signal refused: " + c.refusal + ".\n");
            EXPECT_EQ(simCallCount(), 0) << "pigpio was started";
        }
    }
}

class TransmitterChoice : public SettingsDirTest {};

// The kernel's list decides, in its numbers' order; a device that cannot be
// opened is named when pigpio then fails, one that is no transmitter is not.
TEST_F(TransmitterChoice, TheScanFollowsTheKernelsListAndNamesWhatItCouldNotOpen) {
    const std::string classDir = root + "/class", devDir = root + "/dev";
    for (const char* name : {"lirc3", "lirc10", "lirc", "lircx", "other"})
        std::filesystem::create_directories(classDir + "/" + name);
    // lirc10 has no device file to open; lirc3 is no LIRC device.
    std::filesystem::create_directories(devDir);
    writeFile(devDir + "/lirc3", "");
    const TransmitterSetup setup = {"auto", 27, classDir.c_str(), devDir.c_str()};
    Transmitter t;
    Error error;
    ASSERT_TRUE(transmitterOpen(t, setup, error)) << error.text;
    EXPECT_EQ(t.row, &PIGPIO_TRANSMITTER);
    const std::string skipped =
        "can't open LIRC device " + devDir + "/lirc10: No such file or directory.\n";
    EXPECT_EQ(std::string(t.skipped), skipped);
    transmitterClose(t);

    // The run says it after pigpio's own message.
    simScript();
    simSetInitResult(-1);
    RunState state;
    defaultSettings(state.setting);
    state.power = 1;
    state.verbosity = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_sequence(state, {SETPOINT_TRUNCATE, setup}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPIO Initialization failed\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), skipped);

    // Without a list, pigpio as before, and nothing to say.
    const TransmitterSetup none = {"auto", 27, "/nonexistent", devDir.c_str()};
    ASSERT_TRUE(transmitterOpen(t, none, error));
    EXPECT_EQ(t.row, &PIGPIO_TRANSMITTER);
    EXPECT_STREQ(t.skipped, "");
    transmitterClose(t);
}

// Found by fuzzing: a value as long as a line allows, printed with spaces
// around its "=", made a line too long to read back.
TEST(Configuration, APrintedConfigurationReadsBackAsItself) {
    char file[] = "/tmp/irbeam-config-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    const std::string longest = "/" + std::string(496, 'c');  // "mqtt_ca_file=" and 497
    const std::string text = "mqtt_ca_file=" + longest + "\nmqtt_username=u\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Config config = defaultConfig();
    Error error;
    ASSERT_TRUE(readConfig(file, config, error)) << error.text;
    FILE* out = std::fopen(file, "w");
    writeConfig(out, config);
    std::fclose(out);
    Config again = defaultConfig();
    EXPECT_TRUE(readConfig(file, again, error)) << error.text;
    EXPECT_EQ(std::string(again.mqtt.caFile), longest);
    EXPECT_EQ(std::string(again.mqtt.username), "u");
    unlink(file);
}

// A value in quotes is taken exactly as written between them, and written
// back so that it reads as itself; a plain value ends at "#", trimmed.
TEST(Configuration, AQuotedValueKeepsHashesQuotesAndBlanks) {
    const struct {
        const char* line;
        const char* name;  // nullptr: refused, with `err`
        const char* err;
    } cases[] = {
        {"unit_name = Bedroom #2\n", "Bedroom", ""},
        {"unit_name = \"Bedroom #2\"\n", "Bedroom #2", ""},
        {"unit_name = \"  a = b  \"   # a comment\n", "  a = b  ", ""},
        {"unit_name=\"say \\\"hi\\\" \\\\o/\"\n", "say \"hi\" \\o/", ""},
        {"unit_name = \"\\\"\"\n", "\"", ""},
        {"unit_name = K\"s\" #x\n", "K\"s\"", ""},
        {"# unit_name = \"x\n", "Air conditioner", ""},
        {"unit_name = \"\"\n", nullptr, ":1: unit_name must be a name, not \"\".\n"},
        {"unit_name = \"Bedroom\n", nullptr, ":1: no closing quote in the value.\n"},
        {"unit_name = \"a\" b\n", nullptr, ":1: text after the closing quote.\n"},
        {"unit_name = \"a\\nb\"\n", nullptr,
         ":1: a backslash in quotes stands only before \" or \\.\n"},
        {"unit_name = \"a\\", nullptr, ":1: a backslash in quotes stands only before \" or \\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char file[] = "/tmp/irbeam-config-XXXXXX";
        const int fd = mkstemp(file);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.line, std::strlen(c.line)),
                  static_cast<ssize_t>(std::strlen(c.line)));
        close(fd);
        Config config = defaultConfig();
        Error error;
        const bool read = readConfig(file, config, error);
        if (c.name == nullptr) {
            EXPECT_FALSE(read);
            EXPECT_EQ(std::string(error.text), std::string(file) + c.err);
        } else {
            ASSERT_TRUE(read) << error.text;
            EXPECT_STREQ(config.mqtt.unitName, c.name);
            FILE* out = std::fopen(file, "w");
            writeConfig(out, config);
            std::fclose(out);
            Config again = defaultConfig();
            ASSERT_TRUE(readConfig(file, again, error)) << error.text;
            EXPECT_STREQ(again.mqtt.unitName, c.name);
        }
        unlink(file);
    }
}

class StoreTransactions : public SettingsDirTest {};

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The walk to a settings directory, from the scratch folder (root's, 0755):
// each kind of link, owner and mode, as root and as user 65534 (who can
// only be refused by the walk's own rules, or by the modes).
constexpr uid_t NOBODY = 65534;

void ownedDir(const std::string& path, uid_t owner, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

void ownedLink(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
}

struct Walked {
    int result;       // 0 opened, -1 with errno, -2 refused
    int cause;        // errno for -1
    std::string why;  // the reason for -2
    ino_t opened;     // the directory reached
};

Walked walkTo(const std::string& path) {
    char why[256] = "";
    errno = 0;
    const int fd = open_trusted_dir(path.c_str(), why, sizeof why);
    Walked w = {fd >= 0 ? 0 : fd, fd == -1 ? errno : 0, fd == -2 ? why : "", 0};
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) w.opened = st.st_ino;
    if (fd >= 0) close(fd);
    return w;
}

// The same walk by user 65534, in a child: 0 opened, 200 refused, else errno.
int walkAsNobody(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(255);
        const Walked w = walkTo(path);
        _exit(w.result == 0 ? 0 : w.result == -2 ? 200 : w.cause);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ino_t inodeOf(const std::string& path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

TEST_F(StoreTransactions, TheWalkTrustsOnlyWhatNoOrdinaryUserCanSwap) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    chmod(root.c_str(), 0755);
    const std::string swap = "a symbolic link that an ordinary user can change";
    const std::string ownedByRoot = "belongs to user 0 but sits in a directory of user 65534";
    const struct {
        const char* what;
        std::function<void()> build;  // in the scratch folder, which is current
        const char* path;
        const char* reached;  // the directory opened; null when none is
        int root;             // 0, -2, or errno for -1
        std::string why;      // a part of the refusal's reason
        int nobody;           // 0, 200 (refused), or errno
    } cases[] = {
        {"root's directory", [] { ownedDir("w", 0); }, "w", "w", 0, "", 0},
        {"a user's directory in root's", [] { ownedDir("w", NOBODY); }, "w", "w", 0, "", 0},
        {"root's directory in a user's",
         [] {
             ownedDir("u", NOBODY);
             ownedDir("u/w", 0);
         },
         "u/w", nullptr, -2, ownedByRoot, 200},
        {"the user's own directory in its own",
         [] {
             ownedDir("u", NOBODY);
             ownedDir("u/w", NOBODY);
         },
         "u/w", "u/w", 0, "", 0},
        {"out of a user's directory by ..",
         [] {
             ownedDir("u", NOBODY);
             ownedDir("w", 0);
         },
         "u/../w", nullptr, -2, "..", 200},
        {"root's relative link in root's directory",
         [] {
             ownedDir("t", 0);
             ownedLink("t", "w", 0);
         },
         "w", "t", 0, "", 0},
        {"root's absolute link in root's directory",
         [this] {
             ownedDir("t", 0);
             ownedLink(root + "/case/t", "w", 0);
         },
         "w", "t", 0, "", 0},
        {"root's link to a user's directory",
         [] {
             ownedDir("t", NOBODY);
             ownedLink("t", "w", 0);
         },
         "w", "t", 0, "", 0},
        {"a user's link in root's directory",
         [] {
             ownedDir("t", 0);
             ownedLink("t", "w", NOBODY);
         },
         "w", nullptr, -2, swap, 200},
        {"root's link in a user's directory",
         [] {
             ownedDir("t", 0);
             ownedDir("u", NOBODY);
             ownedLink("../t", "u/w", 0);
         },
         "u/w", nullptr, -2, swap, 200},
        {"a loop of root's links",
         [] {
             ownedLink("y", "w", 0);
             ownedLink("w", "y", 0);
         },
         "w", nullptr, ELOOP, "", ELOOP},
        {"a link to nothing", [] { ownedLink("gone", "w", 0); }, "w", nullptr, ENOENT, "", ENOENT},
        {"nothing", [] {}, "w", nullptr, ENOENT, "", ENOENT},
        {"a file", [] { writeFile("w", "1\n"); }, "w", nullptr, ENOTDIR, "", ENOTDIR},
        {"dots and doubled slashes", [] { ownedDir("w", 0); }, "./w//.", "w", 0, "", 0},
        {"root's closed directory",
         [] {
             ownedDir("c", 0, 0700);
             ownedDir("c/w", NOBODY);
         },
         "c/w", "c/w", 0, "", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directory("case");
        ASSERT_EQ(chdir("case"), 0);
        c.build();
        const Walked w = walkTo(c.path);
        EXPECT_EQ(w.result == -1 ? w.cause : w.result, c.root) << w.why;
        if (c.reached != nullptr) {
            EXPECT_EQ(w.opened, inodeOf(c.reached));
        }
        if (c.root == -2) {
            EXPECT_NE(w.why.find(c.why), std::string::npos) << w.why;
        }
        EXPECT_EQ(walkAsNobody(c.path), c.nobody);
        ASSERT_EQ(chdir(".."), 0);
        std::filesystem::remove_all("case");
    }
}

// Between transactions nothing is held: no lock, no descriptor, no identity.
TEST_F(StoreTransactions, EachTransactionGivesBackItsLockDescriptorAndIdentity) {
    if (geteuid() == 0) chown(dir.c_str(), 65534, 65534);
    SettingStore store = settingStoreOn("ac_save/");
    const int descriptors = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        Error error;
        ASSERT_TRUE(storeBegin(store, error)) << error.text;
        int32_t value = 0;
        ASSERT_TRUE(storeRead(store, settingTable[S_TEMPF].name, value, error)) << error.text;
        ASSERT_EQ(value, i == 0 ? 77 : 60 + (i - 1) % 20);
        ASSERT_TRUE(storeWrite(store, settingTable[S_TEMPF].name, 60 + i % 20, error))
            << error.text;
        if (geteuid() == 0) {
            EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 65534) << "the owner's identity";
        }
        ASSERT_TRUE(storeCommit(store, error)) << error.text;
        if (geteuid() == 0) {
            EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0) << "root's identity back";
        }
        storeEnd(store);
        // Another process's lock would now be taken at once.
        const int other = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    if (geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(stat(settingPath("tempf").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
}

// A lock that another holds: the store waits exactly as long as it is told,
// then gives up with its reason; a lock freed meanwhile is taken.
TEST_F(StoreTransactions, WaitsForAHeldLockAsLongAsItIsToldThenGivesUp) {
    const int other = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    SettingStore store = settingStoreOn("ac_save/", 300);
    Error error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(storeBegin(store, error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_STREQ(error.text, "can't lock ac_save/: other runs kept it busy for 0.3 seconds.\n");
    storeEnd(store);

    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(other);
    });
    store = settingStoreOn("ac_save/", 60000);
    EXPECT_TRUE(storeBegin(store, error)) << error.text;
    release.join();
    storeEnd(store);
}

}  // namespace
