// Test fixture: a scratch folder of the test's own, made the current folder,
// with an empty settings directory "ac_save/" inside it.
#ifndef IRBEAM_TESTS_SETTINGS_DIR_H
#define IRBEAM_TESTS_SETTINGS_DIR_H

#include <gtest/gtest.h>

#include <map>
#include <string>

using SettingFiles = std::map<std::string, std::string>;  // file name -> bytes

// The twelve files as a reset writes them.
const SettingFiles& defaultFiles();

class SettingsDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string settingPath(const std::string& name) const;
    void writeSetting(const std::string& name, const std::string& bytes) const;
    void writeSettings(const SettingFiles& files) const;
    // Every entry of the settings directory: regular files by their bytes, links
    // as "-> target", anything else by its kind.
    SettingFiles settingFiles() const;

    std::string root;  // absolute path of the scratch folder
    std::string dir;   // absolute path of its settings directory

private:
    std::string previousCwd;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

#endif
