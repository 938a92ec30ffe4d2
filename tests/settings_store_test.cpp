// The settings store against a settings directory of each test's own.
#include "settings_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "settings_dir.h"

namespace {

using ::testing::ExitedWithCode;

void saveWithNoRoomForBytes() {
    const rlimit noBytes = {0, 0};
    setrlimit(RLIMIT_FSIZE, &noBytes);
    signal(SIGXFSZ, SIG_IGN);
    save_val(name_of_tempf, 75);
}
using SettingsStore = SettingsDirTest;

TEST_F(SettingsStore, EmptyDirectoryIsFilledWithDefaultsOnFirstRead) {
    EXPECT_EQ(get_save(name_of_mode), 'c');
    EXPECT_EQ(settingFiles(), defaultFiles());
    const struct {
        char* name;
        int value;
    } reads[] = {{name_of_tempf, 77}, {name_of_fahr, 1},     {name_of_vdir, 1},
                 {name_of_light, 1},  {name_of_tdisp, 1},    {name_of_hdir, 0},
                 {name_of_sleep, 0},  {name_of_airchange, 0}};
    for (const auto& r : reads) EXPECT_EQ(get_save(r.name), r.value) << r.name;
}

TEST_F(SettingsStore, MissingDirectoryEndsWithStatus1AndCreatesNothing) {
    std::filesystem::remove(dir);
    EXPECT_EXIT(get_save(name_of_tempf), ExitedWithCode(1),
                "^can't open ac_save/fahr for writing\\.\n$");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(SettingsStore, OneMissingFileResetsAllTwelve) {
    SettingFiles custom = defaultFiles();
    custom["mode"] = "h\n";
    custom["vdir"] = "4\n";
    custom["sleep"] = "1\n";
    custom.erase("tempf");
    writeSettings(custom);
    EXPECT_EQ(get_save(name_of_mode), 'h');
    EXPECT_EQ(get_save(name_of_vdir), 4);
    EXPECT_EQ(get_save(name_of_tempf), 77);
    EXPECT_EQ(settingFiles(), defaultFiles());
    EXPECT_EQ(get_save(name_of_sleep), 0);
}

// Root reads any file: the child gives up root first so that the mode bits count.
int readAsOrdinaryUser(char* name) {
    if (geteuid() == 0 && setuid(65534) != 0) std::abort();
    return get_save(name);
}

TEST_F(SettingsStore, AFileThatStaysUnreadableAfterTheResetEndsWithStatus1) {
    writeSettings(defaultFiles());
    writeSetting("tempf", "75\n");
    chmod(root.c_str(), 0755);
    chmod(dir.c_str(), 0777);
    for (const auto& [name, bytes] : defaultFiles())
        chmod(settingPath(name).c_str(), name == "tempf" ? 0222 : 0666);
    EXPECT_EXIT(readAsOrdinaryUser(name_of_tempf), ExitedWithCode(1),
                "^can't open ac_save/tempf for reading\\.\n$");
    // The reset has rewritten every file, the unreadable one included.
    chmod(settingPath("tempf").c_str(), 0666);
    EXPECT_EQ(settingFiles(), defaultFiles());
}

TEST_F(SettingsStore, ModeFileIsReadByItsFirstByte) {
    const struct {
        const char* bytes;
        size_t size;
        int value;
    } cases[] = {
        {"c\n", 2, 'c'}, {"99\n", 3, '9'},   {"heat\n", 5, 'h'}, {"\nc\n", 3, '\n'},
        {"", 0, -1},     {"\xff\n", 2, 255}, {"\x80", 1, 128},
    };
    for (const auto& c : cases) {
        writeSetting("mode", std::string(c.bytes, c.size));
        EXPECT_EQ(get_save(name_of_mode), c.value) << c.bytes;
    }
}

TEST_F(SettingsStore, DecimalFileIsReadAsAtoiWouldWithSaturation) {
    const struct {
        std::string bytes;
        int value;
    } cases[] = {
        {"77\n", 77},
        {"  12\n", 12},
        {"\t-3\n", -3},
        {"+4\n", 4},
        {"12abc\n", 12},
        {"abc\n", 0},
        {"\n", 0},
        {"", 0},
        {"- 5\n", 0},
        {"5\n7\n", 5},
        {std::string(48, '0') + "123\n", 1},  // the first line is cut to 49 characters
        {"2147483647\n", INT_MAX},
        {"-2147483648\n", INT_MIN},
        {"2147483648\n", INT_MAX},
        {"99999999999\n", INT_MAX},
        {"-99999999999999999999999\n", INT_MIN},
    };
    for (const auto& c : cases) {
        writeSetting("hdir", c.bytes);
        EXPECT_EQ(get_save(name_of_hdir), c.value) << c.bytes;
    }
}

TEST_F(SettingsStore, WrittenValuesReadBackExactly) {
    const struct {
        char* name;
        int written;
        const char* bytes;
        int readBack;
    } cases[] = {
        {name_of_tempf, 0, "0\n", 0},
        {name_of_tempf, -1, "-1\n", -1},
        {name_of_tempf, INT_MAX, "2147483647\n", INT_MAX},
        {name_of_tempf, INT_MIN, "-2147483648\n", INT_MIN},
        {name_of_tdisp, 3, "3\n", 3},
        {name_of_mode, 'f', "f\n", 'f'},
        {name_of_mode, 356, "d\n", 'd'},  // only the low 8 bits are kept
        {name_of_mode, -1, "\xff\n", 255},
    };
    writeSettings(defaultFiles());
    for (const auto& c : cases) {
        save_val(c.name, c.written);
        EXPECT_EQ(readFile(settingPath(c.name)), c.bytes) << c.name << " " << c.written;
        EXPECT_EQ(get_save(c.name), c.readBack) << c.name << " " << c.written;
    }
}

TEST_F(SettingsStore, WriteReplacesALongerValueAndCreatesAMissingFile) {
    writeSetting("airchange", "-123456789\n");
    save_val(name_of_airchange, 7);
    EXPECT_EQ(readFile(settingPath("airchange")), "7\n");
    save_val(name_of_dry, 1);
    EXPECT_EQ(readFile(settingPath("dry")), "1\n");
    // The store does not compare: the same value is written again.
    writeSetting("tempf", "077\n");
    save_val(name_of_tempf, 77);
    EXPECT_EQ(readFile(settingPath("tempf")), "77\n");
}

TEST_F(SettingsStore, ASymlinkedSettingFileIsNeverFollowed) {
    writeSettings(defaultFiles());
    const std::string target = root + "/system-file";
    writeFile(target, "precious\n");
    std::filesystem::remove(settingPath("tempf"));
    std::filesystem::create_symlink(target, settingPath("tempf"));

    EXPECT_EXIT(save_val(name_of_tempf, 70), ExitedWithCode(1),
                "^can't open ac_save/tempf for writing\\.\n$");
    // Reading fails too; the reset then stops at the link, fahr already rewritten.
    writeSetting("fahr", "0\n");
    EXPECT_EXIT(get_save(name_of_tempf), ExitedWithCode(1),
                "^can't open ac_save/tempf for writing\\.\n$");
    EXPECT_EQ(readFile(settingPath("fahr")), "1\n");
    EXPECT_EQ(readFile(target), "precious\n");
}

TEST_F(SettingsStore, ALinkToTheDirectoryItselfIsFine) {
    std::filesystem::rename(dir, root + "/real");
    std::filesystem::create_directory_symlink(root + "/real", dir);
    EXPECT_EQ(get_save(name_of_tempf), 77);
    save_val(name_of_tempf, 70);
    EXPECT_EQ(readFile(root + "/real/tempf"), "70\n");
}

TEST_F(SettingsStore, AFailedWriteIsReportedWithStatus1) {
    writeSettings(defaultFiles());
    // The message cannot be captured here (the limit covers the capture file
    // too); the command-line tests check it.
    EXPECT_EXIT(saveWithNoRoomForBytes(), ExitedWithCode(1), "");
    EXPECT_EQ(readFile(settingPath("tempf")), "");
}

}  // namespace
