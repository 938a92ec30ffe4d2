// Test fixture: the real irbeam binary (simulated GPIO, settings in
// "ac_save/") run in a scratch folder, with the played wave dumped there.
#ifndef IRBEAM_TESTS_IRBEAM_BINARY_H
#define IRBEAM_TESTS_IRBEAM_BINARY_H

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "run_irbeam.h"
#include "settings_dir.h"

// For a run's child: the simulated pigpio refuses to start, so the run ends
// after its settings phase and its trace, without a wave's air time. A lambda,
// not a function: on ARM a function's address carries the Thumb bit, which
// UBSan takes for a misaligned reference.
inline const auto withoutTransmitter = [] { setenv("IRBEAM_SIM_FAIL", "init", 1); };

class IrbeamBinaryTest : public SettingsDirTest {
protected:
    RunResult run(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
        std::filesystem::remove(vcdPath());
        const std::string vcd = vcdPath();
        return runProgram(ownProgram(IRBEAM_BIN), args, [&vcd, &inChild] {
            setenv("IRBEAM_SIM_VCD", vcd.c_str(), 1);
            if (inChild) inChild();
        });
    }
    // A run as user nobody (65534) of a copy of the program in the scratch
    // folder: the build tree may lie where only root may enter (/root).
    RunResult runAsNobody(const std::vector<std::string>& args,
                          const std::function<void()>& inChild = {}) {
        const std::string copy = root + "/irbeam";
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(IRBEAM_BIN, copy);
        chmod(root.c_str(), 0755);
        return runProgram(ownProgram(copy), args, [&inChild] {
            if (inChild) inChild();
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                std::abort();
        });
    }
    std::string vcdPath() const { return root + "/wave.vcd"; }
    bool sent() const { return std::filesystem::exists(vcdPath()); }
};

#endif
