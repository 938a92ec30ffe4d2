// The settings store against a settings directory of each test's own.
#include "settings_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "settings_dir.h"

// As irbeam's main ends a run.
[[noreturn]] void end_run(int status) { std::exit(status); }

namespace {

using ::testing::ExitedWithCode;

class SettingsStore : public SettingsDirTest {
protected:
    void SetUp() override {
        SettingsDirTest::SetUp();
        open_settings();
    }
};

void saveWithNoRoomForBytes() {
    const rlimit noBytes = {0, 0};
    setrlimit(RLIMIT_FSIZE, &noBytes);
    signal(SIGXFSZ, SIG_IGN);
    save_val(name_of_tempf, 75);
}

// Root reads and writes any file: the child gives up root first so that the
// mode bits count.
void becomeOrdinaryUser() {
    if (geteuid() == 0 && setuid(65534) != 0) std::abort();
    open_settings();
}

int readAsOrdinaryUser(char* name) {
    becomeOrdinaryUser();
    return get_save(name);
}

void plantLink(const std::string& at, const std::string& root) {
    writeFile(root + "/elsewhere", "42\n");
    std::filesystem::create_symlink(root + "/elsewhere", at);
}

SettingFiles defaultsWith(const SettingFiles& changes) {
    SettingFiles files = defaultFiles();
    for (const auto& [name, bytes] : changes) files[name] = bytes;
    return files;
}

// The globals that irbeam's settings functions take are the rows' names,
// in the rows' order.
TEST(SettingNames, EachGlobalHoldsItsRowsName) {
    char* const globals[] = {name_of_mode,   name_of_tempf,     name_of_vdir,  name_of_hdir,
                             name_of_light,  name_of_turbo,     name_of_fahr,  name_of_dry,
                             name_of_health, name_of_airchange, name_of_tdisp, name_of_sleep};
    for (char* global : globals) {
        const SettingRow* row = settingNamed(global);
        ASSERT_NE(row, nullptr) << global;
        EXPECT_EQ(name_global_of(static_cast<int>(row - settingTable)), global);
    }
    EXPECT_STREQ(name_of_tdisp, "tempdisplay");
}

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
    open_settings();
    EXPECT_EXIT(get_save(name_of_tempf), ExitedWithCode(1),
                "^can't open ac_save/fahr for writing\\.\n$");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(SettingsStore, MissingFilesAreCreatedAloneAndNothingElseIsReset) {
    SettingFiles custom = defaultsWith({{"mode", "h\n"}, {"vdir", "4\n"}, {"sleep", "1\n"}});
    custom.erase("tempf");
    custom.erase("dry");
    writeSettings(custom);
    EXPECT_EQ(get_save(name_of_mode), 'h');
    EXPECT_EQ(get_save(name_of_tempf), 77);
    // One reset creates every missing file.
    custom["tempf"] = "77\n";
    custom["dry"] = "0\n";
    EXPECT_EQ(settingFiles(), custom);
    EXPECT_EQ(get_save(name_of_sleep), 1);
    EXPECT_EQ(get_save(name_of_vdir), 4);
}

enum Planted { NO_PERMISSION, LINK, DANGLING_LINK, FIFO, DIRECTORY };

void plant(Planted kind, const std::string& path, const std::string& scratch) {
    if (kind == NO_PERMISSION) {
        chmod(path.c_str(), 0222);
        return;
    }
    std::filesystem::remove(path);
    switch (kind) {
    case LINK: plantLink(path, scratch); break;
    case DANGLING_LINK: std::filesystem::create_symlink("/nonexistent", path); break;
    case FIFO: mkfifo(path.c_str(), 0666); break;
    default: std::filesystem::create_directory(path); break;
    }
}

TEST_F(SettingsStore, ASettingThatCannotBeOpenedChangesNothingAndEndsWithStatus1) {
    const struct {
        const char* what;
        Planted kind;
        const char* reason;
    } cases[] = {
        {"no permission", NO_PERMISSION, "Permission denied"},
        {"a symbolic link", LINK, "not a regular file"},
        {"a dangling link", DANGLING_LINK, "not a regular file"},
        {"a FIFO", FIFO, "not a regular file"},
        {"a directory", DIRECTORY, "not a regular file"},
    };
    chmod(root.c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 0777);
        SettingFiles custom = defaultsWith({{"tempf", "70\n"}});
        custom.erase("sleep");  // a reset would create it
        writeSettings(custom);
        plant(c.kind, settingPath("tempf"), root);
        const SettingFiles before = settingFiles();
        // Root may read a file without permission; an ordinary user may not.
        EXPECT_EXIT(readAsOrdinaryUser(name_of_tempf), ExitedWithCode(1),
                    std::string("^can't open ac_save/tempf for reading: ") + c.reason + "\\.\n$");
        if (c.kind == NO_PERMISSION) {
            EXPECT_EQ(settingFiles().size(), before.size());
            chmod(settingPath("tempf").c_str(), 0644);
        }
        EXPECT_EQ(settingFiles(), before);
    }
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

TEST_F(SettingsStore, AWriteReplacesALinkInsteadOfFollowingIt) {
    writeSettings(defaultFiles());
    std::filesystem::remove(settingPath("tempf"));
    plantLink(settingPath("tempf"), root);
    save_val(name_of_tempf, 70);
    EXPECT_EQ(readFile(root + "/elsewhere"), "42\n");
    EXPECT_EQ(settingFiles(), defaultsWith({{"tempf", "70\n"}}));
}

TEST_F(SettingsStore, ALinkToTheDirectoryItselfIsFine) {
    std::filesystem::rename(dir, root + "/real");
    std::vector<std::string> targets = {"real"};
#ifndef IRBEAM_UNDER_EMULATOR
    // qemu's -L prefix would turn "/" into the prefix's own root.
    targets.push_back(root + "/real");
#endif
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        std::filesystem::remove(dir);
        std::filesystem::create_directory_symlink(target, dir);
        std::filesystem::remove(root + "/real/tempf");
        open_settings();
        EXPECT_EQ(get_save(name_of_tempf), 77);
        save_val(name_of_tempf, 70);
        EXPECT_EQ(readFile(root + "/real/tempf"), "70\n");
    }
}

TEST_F(SettingsStore, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    writeSettings(defaultFiles());
    chmod(settingPath("tempf").c_str(), 0604);
    std::filesystem::remove(settingPath("dry"));
    // A link's own mode (0777) says nothing of the file that replaces it.
    std::filesystem::remove(settingPath("vdir"));
    plantLink(settingPath("vdir"), root);
    const mode_t previous = umask(027);
    save_val(name_of_tempf, 70);
    save_val(name_of_dry, 1);
    save_val(name_of_vdir, 3);
    umask(previous);
    struct stat st;
    ASSERT_EQ(stat(settingPath("tempf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ASSERT_EQ(stat(settingPath("dry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(lstat(settingPath("vdir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(root + "/elsewhere"), "42\n");
}

TEST_F(SettingsStore, AStaleTemporaryFileIsReplacedAndALinkThereIsNotFollowed) {
    writeSettings(defaultFiles());
    writeFile(dir + "/.tempf.new", "half");
    save_val(name_of_tempf, 70);
    plantLink(dir + "/.tempf.new", root);
    save_val(name_of_tempf, 71);
    EXPECT_EQ(readFile(root + "/elsewhere"), "42\n");
    EXPECT_EQ(settingFiles(), defaultsWith({{"tempf", "71\n"}}));  // no temporary file left
}

TEST_F(SettingsStore, AReadOnlyDirectoryWithWritableFilesIsRewrittenInPlace) {
    writeSettings(defaultFiles());
    chmod(root.c_str(), 0755);
    for (const auto& [name, bytes] : defaultFiles()) chmod(settingPath(name).c_str(), 0666);
    chmod(dir.c_str(), 0555);
    EXPECT_EXIT(
        {
            becomeOrdinaryUser();
            save_val(name_of_tempf, 70);
            std::exit(get_save(name_of_tempf) == 70 ? 0 : 3);
        },
        ExitedWithCode(0), "");
    EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
}

TEST_F(SettingsStore, AFailedWriteKeepsTheOldValueAndEndsWithStatus1) {
    writeSettings(defaultFiles());
    // The message cannot be captured here (the limit covers the capture file
    // too); the command-line tests check it.
    EXPECT_EXIT(saveWithNoRoomForBytes(), ExitedWithCode(1), "");
    EXPECT_EQ(settingFiles(), defaultFiles());
}

}  // namespace
