// Whole runs of the real irbeam binary over the simulated GPIO: the trace, the
// frame as played on the pin, and the exit status of each path.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame_decode.h"
#include "irbeam_binary.h"

namespace {

using WholeRun = IrbeamBinaryTest;

// Reads the played wave back into frame bytes.
std::string playedFrame(const std::string& vcdPath) { return frameOfCapture(readFile(vcdPath)); }

// 75 °F converts to 23.9 °C, is cut to 23 and goes out as 07, its distance above 16. With power 0
// the first byte is 40, where the running unit's default is 49. The run starts from stored
// defaults, which is where the old value of 77 comes from.
TEST_F(WholeRun, VerboseTraceOfATypicalRun) {
    const RunResult r = run({"-V", "-t", "75", "-p", "0"});
    EXPECT_EQ(r.status, 0);
    // The bits in the hdir line are sent lowest first: 40 shows as 00000010 and 07 as 11100000.
    // The list below gives mark and space lengths in turn, a 530 space for a 0 and a 1700 space
    // for a 1. W stands where the 21000 gap splits the frame.
    EXPECT_EQ(r.out,
              "Verbose/debug is on\n"
              "arg counter i is 2\n"
              "old tempF = 77, new tempF = 75\n"
              "after save_val()\n"
              "arg counter i is 4\n"
              "power is 0\n"
              "Sending IR to greeYAG1FBF, info: "
              "{\"mdl\":\"greeyag\",\"dn\":\"Gree YAG1FBF\",\"mT\":16,\"xT\":30,\"fs\":3}\n"
              "temperature = 23 = 75\n"
              "hdir 0 Hh00000010111000000000010000011010010W10000000100000000000000000001001E\n"
              "9600, 4700, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 1700, 720, 530, 720, 1700, 720, 1700, 720, 1700, 720, 530, 720, 530, \n"
              "720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 530, 720, 1700, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 1700, 720, 1700, 720, 530, 720, 1700, 720, 530, 720, 530, 720, 1700, \n"
              "720, 530, 720, 21000, 720, 1700, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 530, 720, 530, 720, 530, 720, 1700, 720, 530, 720, 530, 720, 530, \n"
              "720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, 720, 530, \n"
              "720, 530, 720, 530, 720, 1700, 720, 530, 720, 530, 720, 1700, 720, 42340, \n"
              "720, 530\n");
    // 163880 us plus 1170 for each of the 12 bits set in 40 07 20 58 01 01 00 90.
    EXPECT_EQ(r.err,
              "simulated GPIO 27: 4581 pulses, 177920 us, wave written to " + vcdPath() + "\n");
    // The same frame is now read from the wave instead of the trace, so a trace that is right over
    // a wrong wave still fails.
    EXPECT_EQ(playedFrame(vcdPath()), "40 07 20 58 01 01 00 90");
}

// The high digit of the last byte depends on the others. For 49 09 20 58 01 01 00, take 10, add
// the low digits 9, 9, 0 and 8 of the first four bytes and the high digits 0, 0 and 0 of the next
// three: 36, or 24 in hex, whose low digit 4 gives 40. A new row needs this digit worked out
// again.
TEST_F(WholeRun, TheWaveCarriesTheCommandedFrame) {
    const struct {
        std::vector<std::string> args;
        const char* frame;
    } cases[] = {
        {{}, "49 09 20 58 01 01 00 40"},
        {{"-p", "0"}, "40 09 20 58 01 01 00 B0"},
        {{"-p", "256"}, "40 09 20 58 01 01 00 B0"},
        {{"-p", "-1"}, "49 09 20 58 01 01 00 40"},
        {{"-m", "h", "-t", "68"}, "4C 04 20 58 01 01 00 20"},
        {{"-m", "a", "-t", "60"}, "48 09 20 58 01 01 00 30"},
        {{"-T", "1"}, "49 09 20 58 01 01 00 40"},
        // Outside the unit's range: the nearest end, even where the low 8
        // bits of the converted value (260, 537 °C) would look in range.
        {{"-t", "500"}, "49 0E 20 58 01 01 00 90"},
        {{"-t", "1000"}, "49 0E 20 58 01 01 00 90"},
        {{"-t", "95"}, "49 0E 20 58 01 01 00 90"},
        {{"-t", "0"}, "49 00 20 58 01 01 00 B0"},
        {{"-t", "-40"}, "49 00 20 58 01 01 00 B0"},
        {{"-m", "d", "-v", "2", "-h", "6", "-d", "1", "-H", "1",
          "-a", "1", "-D", "3", "-s", "1", "-l", "0", "-u", "C"},
         "9A 09 C0 51 62 03 00 40"},
    };
    // In the rows above, -p 256 gives the same frame as -p 0, while -p -1 gives the power-on
    // frame. Mode a sends 25 °C (09) although -t 60 was asked for.
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        // A run stores the options it was given, so without this reset one row's temperature or
        // mode would carry over into the next.
        writeSettings(defaultFiles());
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(playedFrame(vcdPath()), c.frame);
    }
}

// The fan speed comes from its file when something has written one; the power
// file, the bridge's record of what it last sent, is never read: a run sends
// what -p says.
TEST_F(WholeRun, AStoredFanIsSentAndThePowerFileIsNotRead) {
    const struct {
        const char* what;
        SettingFiles extra;
        std::vector<std::string> args;
        const char* frame;
    } cases[] = {
        {"no fan file", {}, {}, "49 09 20 58 01 01 00 40"},
        {"fan 2", {{"fan", "2\n"}}, {}, "69 09 20 58 01 01 00 40"},
        {"fan 3 in dry mode, which sends 1",
         {{"fan", "3\n"}},
         {"-m", "d"},
         "5A 09 20 58 01 01 00 50"},
        {"a power file that says off", {{"power", "0\n"}}, {}, "49 09 20 58 01 01 00 40"},
        {"-p 0 beside a power file that says on",
         {{"power", "1\n"}},
         {"-p", "0"},
         "40 09 20 58 01 01 00 B0"},
    };
    // The fan setting shows in the high digit of the first byte: 49 without a fan file, 69 with
    // fan 2, and 5A when dry mode turns a stored 3 into 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory is emptied first so that a fan or power file from the row before cannot
        // shape this one.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        SettingFiles files = defaultFiles();
        // insert() leaves an existing key alone, so a row can add files to the defaults but cannot
        // override one of them.
        files.insert(c.extra.begin(), c.extra.end());
        writeSettings(files);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(playedFrame(vcdPath()), c.frame);
        SettingFiles expected = files;
        // Of these options only -m changes a stored file. After -p 0 the power file must still
        // hold the 1 it was given.
        if (!c.args.empty() && c.args[0] == "-m") expected["mode"] = "d\n";
        EXPECT_EQ(settingFiles(), expected);
    }

    // A reset never creates them; one that cannot be read stops the run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    // A directory in place of the power file would make any attempt to read it as a setting fail,
    // so status 0 shows that the run does not depend on it. The same trick on fan, further down,
    // does stop the run.
    std::filesystem::create_directory(settingPath("power"));
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(settingFiles().count("fan"), 0u);
    std::filesystem::create_directory(settingPath("fan"));
    const RunResult r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't open ac_save/fan for reading: not a regular file.\n");
    EXPECT_FALSE(sent());
}

// 0 °F is about -17 °C, below the unit's lowest setting, so 16 is sent. The limit applies to what
// is sent and not to the stored number, which stays 0.
TEST_F(WholeRun, TemperatureTraceShowsTheCelsiusSentAndTheStoredValue) {
    writeSettings(defaultFiles());
    writeSetting("tempf", "0\n");
    const RunResult r = run({"-V"});
    EXPECT_NE(r.out.find("\ntemperature = 16 = 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(settingPath("tempf")), "0\n");
}

TEST_F(WholeRun, ExitStatusOfEachTransmitterPath) {
    const struct {
        const char* fail;
        int status;
        const char* out;
        const char* err;  // what standard error holds after the simulator's own line
        bool sent;
    } cases[] = {
        {"", 0, "", "", true},
        {"init", 1, "GPIO Initialization failed\n", "", false},
        {"wave", 1, "Wave creation failure!\n -69", "", false},
        {"send", 1, "", "Wave transmission failure: -66\n", false},
        // The whole frame went out (176.75 ms), but its end was never reported.
        {"endless", 1, "", "Wave still sending after 1176 ms: stopped.\n", true},
    };
    // Each row names the stage the simulator makes fail. Only "endless" pairs a failing status
    // with a frame that was played; its 1176 ms is the frame's 176.75 ms, cut to 176, plus 1000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        writeSettings(defaultFiles());
        const RunResult r = run({"-t", "70"}, [&c] { setenv("IRBEAM_SIM_FAIL", c.fail, 1); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // rfind with position 0 is a prefix test. If the simulator's report comes first, the
        // comparison starts just after its newline, otherwise at 0.
        const size_t simulator =
            r.err.rfind("simulated GPIO 27: ", 0) == 0 ? r.err.find('\n') + 1 : 0;
        // Only as many characters as the expected text has are compared, so a row with an empty
        // err puts no condition on standard error.
        EXPECT_EQ(r.err.substr(simulator, std::strlen(c.err)), c.err) << r.err;
        EXPECT_EQ(sent(), c.sent);
        if (c.sent) {
            EXPECT_EQ(playedFrame(vcdPath()), "49 05 20 58 01 01 00 00");
        }
        // The new temperature is stored even when the transmission fails.
        EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
    }
}

// The VCD ends with the pin's last level: low, with nothing after the frame.
bool pinEndsLow(const std::string& vcd) {
    // Searching back from the last '!', the signal's identifier, finds the level written before
    // it. Starting at the end of the text could instead pick up a 0 or 1 from a closing timestamp.
    const size_t lastLevel = vcd.find_last_of("01", vcd.rfind('!'));
    return lastLevel != std::string::npos && vcd[lastLevel] == '0';
}

TEST_F(WholeRun, ASignalDuringTheWaveEndsTheRunOnlyAfterTheWholeFrame) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        writeSettings(defaultFiles());
        const RunResult r = run({"-t", "70"}, [sig] {
            setenv("IRBEAM_SIM_SIGNAL", std::to_string(sig).c_str(), 1);
            // An ignored signal stays ignored across exec, so a test started with SIGHUP ignored
            // would otherwise pass that on to the program.
            signal(sig, SIG_DFL);
            // SIGQUIT dumps core by default; the zero limit keeps core files from being left
            // behind.
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
        });
        // This is the shell's convention for death by signal: SIGTERM, 15, gives 143.
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(playedFrame(vcdPath()), "49 05 20 58 01 01 00 00");
        EXPECT_TRUE(pinEndsLow(readFile(vcdPath())));
        EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
    }
}

TEST_F(WholeRun, ABrokenTracePipeLosesTraceTextNeverTheFrame) {
    writeSettings(defaultFiles());
    // Standard output is a pipe whose reader has gone: every write fails.
    const RunResult r = run({"-V", "-t", "70"}, [] {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        // With the default action restored, a write to the broken pipe kills a program that does
        // nothing about SIGPIPE, so status 0 means that it copes by itself.
        signal(SIGPIPE, SIG_DFL);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(playedFrame(vcdPath()), "49 05 20 58 01 01 00 00");
}

// What an ioctl the device does not know gives: qemu's user-mode emulation
// answers one it cannot translate itself, before any device sees it.
#ifdef IRBEAM_UNDER_EMULATOR
constexpr int NOT_AN_IOCTL = ENOSYS;
#else
constexpr int NOT_AN_IOCTL = ENOTTY;
#endif

TEST_F(WholeRun, ANamedLircDeviceThatCannotSendEndsTheRunWithoutFallingBack) {
    const std::string plainFile = root + "/plain";
    writeFile(plainFile, "");
    const std::string rootOnly = root + "/lirc-root-only";
    // A character device that only root may open: /dev/null's numbers, mode 0600.
    const bool canMakeNodes =
        geteuid() == 0 && mknod(rootOnly.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // Another user must be able to pass through this directory. Otherwise the refusal would come
    // from the directory and not from the mode 0600 node.
    chmod(root.c_str(), 0755);
    const struct {
        std::string device;
        bool asOrdinaryUser;
        std::string err;
    } cases[] = {
        {"/nonexistent/lirc9", false,
         "can't open LIRC device /nonexistent/lirc9: No such file or directory.\n"},
        {plainFile, false, "LIRC device " + plainFile + ": not a character device.\n"},
        {"/dev/null", false,
         "LIRC device /dev/null: not a LIRC device: " + std::string(std::strerror(NOT_AN_IOCTL)) +
             ".\n"},
        {rootOnly, true, "can't open LIRC device " + rootOnly + ": Permission denied.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // Making the node takes root and may still be refused, in which case this row is left out
        // and the others run.
        if (c.asOrdinaryUser && !canMakeNodes) continue;
        writeSettings(defaultFiles());
        // The ordinary user has to write the settings here, because tempf is expected to hold 70
        // even though the device cannot be opened.
        if (c.asOrdinaryUser) chmod(dir.c_str(), 0777);
        const auto withDevice = [&c] { setenv("IRBEAM_LIRC_DEVICE", c.device.c_str(), 1); };
        const RunResult r = c.asOrdinaryUser ? runAsNobody({"-t", "70"}, withDevice)
                                             : run({"-t", "70"}, withDevice);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(sent());
        EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
    }
}

TEST_F(WholeRun, NoLircDeviceMeansPigpioExactlyAsWithout) {
    writeSettings(defaultFiles());
    const RunResult without = run({"-V", "-t", "70"});
    // Both runs write their wave to the same path, so the first has to be read before the second
    // replaces it.
    const std::string wave = readFile(vcdPath());
    // The first run stored 70. Without this reset the second trace would show 70 as the old
    // temperature instead of the default, and the outputs would differ.
    writeSettings(defaultFiles());
    const RunResult none = run({"-V", "-t", "70"}, [] { setenv("IRBEAM_LIRC_DEVICE", "none", 1); });
    EXPECT_EQ(none.status, without.status);
    EXPECT_EQ(none.out, without.out);
    EXPECT_EQ(none.err, without.err);
    EXPECT_EQ(readFile(vcdPath()), wave);
}

TEST_F(WholeRun, AThirdPartyReaderFindsThe26usCarrier) {
#ifndef SIGROK_CLI
    GTEST_SKIP() << "sigrok-cli is not installed";
#else
    // Default settings are enough here: a frame's bits change the spaces, not the marks, so the
    // number of carrier cycles does not depend on the data.
    ASSERT_EQ(run({}).status, 0);
    const RunResult r =
        runProgram({SIGROK_CLI}, {"-I", "vcd", "-i", vcdPath(), "-P",
                                  "timing:data=gpio27:edge=rising", "-A", "timing=time"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t periods = 0;
    // Stepping one past each hit keeps find() from returning it again. A mark of n cycles has n -
    // 1 such periods, since its last rising edge is followed by a space: 2255 cycles less 71 marks
    // is 2184.
    for (size_t at = 0; (at = r.out.find("26.000 μs", at)) != std::string::npos; ++at) ++periods;
    // 365 + 70 x 27 carrier cycles give 2184 periods inside the 71 marks; the
    // reader may not count the edge at time 0.
    EXPECT_GE(periods, 2183u) << r.out.substr(0, 400);
    EXPECT_LE(periods, 2184u);
#endif
}

}  // namespace
