// Bytes split at NUL into a command line, through irbeam's option loop with
// the settings in memory: every setting ends at what the loop last saved for
// it, or where it started, and only a change is saved.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

// The option loop keeps its settings in memory here; nothing ends the run.
[[noreturn]] void end_run(int) { std::abort(); }

namespace {

struct Saved {
    bool any[SETTING_COUNT];
    int32_t value[SETTING_COUNT];
    const RunState* state;
};

Saved* saved = nullptr;  // the one input being run; the loop's callback has no context

void keep(char* name, int value) {
    const SettingRow* row = settingNamed(name);
    CHECK(row != nullptr);
    const auto i = static_cast<size_t>(row - settingTable);
    // Saved only when it changes, and at once: memory already holds it.
    CHECK(saved->state->setting[i] == value);
    CHECK(!saved->any[i] || saved->value[i] != value);
    saved->any[i] = true;
    saved->value[i] = value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loop's trace and usage text go to standard output.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"irbeam"};
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    RunState state;
    defaultSettings(state.setting);
    state.power = 1;
    state.verbosity = 0;
    const RunState start = state;
    Saved record = {};
    record.state = &state;
    saved = &record;
    applyOptionsWith(static_cast<int>(words.size()), argv.data(), state, keep);
    std::fflush(stdout);
    for (int i = 0; i < SETTING_COUNT; ++i)
        CHECK(state.setting[i] == (record.any[i] ? record.value[i] : start.setting[i]));
    CHECK(state.verbosity >= 0);
    saved = nullptr;
    return 0;
}
