// The build against the real pigpio, on a machine that is not a Raspberry Pi.

#include "irbeam_binary.h"

namespace {

using PigpioBuild = IrbeamBinaryTest;

// The library built from Debian's source, as libpigpio1 would provide it.
const auto withPigpio = [] { setenv("LD_LIBRARY_PATH", PIGPIO_LIBRARY_DIR, 1); };

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(PigpioBuild, LoadsSavesEncodesThenReportsThatTheGpioCannotStart) {
    const RunResult r = run({"-V", "-t", "75"}, withPigpio);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("Verbose/debug is on\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ntemperature = 23 = 75\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nhdir 0 Hh10010010111000000000010000011010010W"), std::string::npos)
        << r.out;
    const std::string failure = "\n720, 530\nGPIO Initialization failed\n";
    ASSERT_GE(r.out.size(), failure.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure);
    // pigpio puts no handler on any signal, and then prints nothing of its
    // own: the run gives the reasons instead.
    EXPECT_EQ(r.err,
              "pigpio could not start: it needs root, a Raspberry Pi that it knows (not a Pi 5) "
              "and no pigpiod running; or send through a LIRC transmitter (see irbeam(1)).\n");
    EXPECT_EQ(settingFiles()["tempf"], "75\n");
    EXPECT_EQ(settingFiles().size(), 12u);
}

// Without the library the run says so and how to go on, after the settings
// phase, and never reaches pigpio.
TEST_F(PigpioBuild, WithoutTheLibraryTheRunSaysHowToGoOn) {
    const RunResult r = run({"-t", "75"}, [] { unsetenv("LD_LIBRARY_PATH"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pigpio is not installed (libpigpio.so.1: ", 0), 0u) << r.err;
    EXPECT_TRUE(endsWith(r.err,
                         "): install libpigpio1, or send through a LIRC transmitter (see "
                         "irbeam(1)).\n"))
        << r.err;
    EXPECT_EQ(settingFiles()["tempf"], "75\n");
}

}  // namespace
