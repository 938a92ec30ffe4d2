/*
 * Gives each test a temporary root folder with an ac_save folder in it and makes the root the
 * current folder, so that relative paths land there. SetUp keeps the previous folder, and TearDown
 * returns to it before deleting the root. Setting files are written byte for byte and read back as
 * a map from name to content.
 */
#include "settings_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

const SettingFiles& defaultFiles() {
    static const SettingFiles files = {
        {"mode", "c\n"},   {"tempf", "77\n"},    {"vdir", "1\n"},        {"hdir", "0\n"},
        {"light", "1\n"},  {"turbo", "0\n"},     {"fahr", "1\n"},        {"dry", "0\n"},
        {"health", "0\n"}, {"airchange", "0\n"}, {"tempdisplay", "1\n"}, {"sleep", "0\n"},
    };
    return files;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

void SettingsDirTest::SetUp() {
    previousCwd = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "irbeam-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root + "/ac_save";
    fs::create_directory(dir);
    fs::current_path(root);
}

void SettingsDirTest::TearDown() {
    fs::current_path(previousCwd);
    std::error_code ignored;
    // A test may have taken rights away from the folder, and without them its files could not be
    // removed.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

std::string SettingsDirTest::settingPath(const std::string& name) const { return dir + "/" + name; }

void SettingsDirTest::writeSetting(const std::string& name, const std::string& bytes) const {
    writeFile(settingPath(name), bytes);
}

void SettingsDirTest::writeSettings(const SettingFiles& files) const {
    for (const auto& [name, bytes] : files) writeSetting(name, bytes);
}

SettingFiles SettingsDirTest::settingFiles() const {
    SettingFiles files;
    std::error_code missing;
    // With the error code, a missing folder gives an empty map instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, missing)) {
        const std::string name = entry.path().filename().string();
        // Links are tested first, because is_regular_file follows them and would report the
        // target.
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = readFile(entry.path().string());
        else  // reading a FIFO would block
            files[name] = entry.is_directory() ? "<directory>" : "<special>";
    }
    return files;
}
