// Test fixture: the real irbeam binary (simulated GPIO, settings in
// "ac_save/") run in a scratch folder, with the played wave dumped there.
#ifndef IRBEAM_TESTS_IRBEAM_BINARY_H
#define IRBEAM_TESTS_IRBEAM_BINARY_H

#include <cstdlib>
#include <filesystem>

#include "run_irbeam.h"
#include "settings_dir.h"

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
    std::string vcdPath() const { return root + "/wave.vcd"; }
    bool sent() const { return std::filesystem::exists(vcdPath()); }
};

#endif
