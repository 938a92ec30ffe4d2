// The build against the real pigpio, on a machine that is not a Raspberry Pi.
#include <chrono>

#include "irbeam_binary.h"

namespace {

using PigpioBuild = IrbeamBinaryTest;

TEST_F(PigpioBuild, LoadsSavesEncodesThenReportsThatTheGpioCannotStart) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run({"-V", "-t", "75"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("Verbose/debug is on\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ntemperature = 23 = 75\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nhdir 0 Hh10010010111000000000010000011010010W"), std::string::npos)
        << r.out;
    const std::string failure = "\n720, 530\nGPIO Initialization failed\n";
    ASSERT_GE(r.out.size(), failure.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure);
    EXPECT_EQ(settingFiles()["tempf"], "75\n");
    EXPECT_EQ(settingFiles().size(), 12u);
}

}  // namespace
