// The real irbeam binary run against a settings directory of each test's own:
// standard output, exit status and the setting files afterwards.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "irbeam_binary.h"

namespace {

// Compared byte for byte with standard output, so any change to the program's help text has to be
// repeated here. The rows that end with status 2 expect it last, after whatever the options before
// the bad one had already printed.
const char USAGE[] =
    "Usage: irbeam [-Verbose] [-t NN] [-p 0|1] [-m c|h|f|d] [-v 0..6] \\\n"
    "        [-h 0..6] [-u F|C] [-Turbo 0|1] [-sleep 0|1] [-dry 0|1] \\\n"
    "        [-airchange 0|1] [-Health 0|1] [-DispTemp 0..3]\n"
    "t = temp F, m = cool,heat,fan,dehumify, u = Fahrenheit/Centigrade\n"
    "v = vdir off,swing,horiz,15 deg,middle,30 deg,down\n"
    "h = hdir off,swing,left,ml,middle,mr,right\n"
    "T = turbo on=1 off=0\n";

// Marks where the option loop's output ends; a change to the wording of this trace in the program
// would make optionTrace return too much.
const char SEND_TRACE_START[] = "Sending IR to ";

using CommandLine = IrbeamBinaryTest;

// What the option loop printed: a run that goes on traces its frame after it.
std::string optionTrace(const std::string& out) {
    // Without the marker, find gives npos and substr returns the whole text, so output from a run
    // that stopped early or traced nothing comes back uncut.
    return out.substr(0, out.find(SEND_TRACE_START));
}

// Changes replace or add files but can't take one away; a test that needs a missing file erases it
// from the result itself.
SettingFiles defaultsWith(const SettingFiles& changes) {
    SettingFiles files = defaultFiles();
    for (const auto& [name, bytes] : changes) files[name] = bytes;
    return files;
}

// The rows fill these fields by position, so a new field in the middle would shift the values of
// each row.
struct Case {
    // An option is known by its first letter: "-help 2" sets hdir and "-t75 70" stores 70, not 75.
    // The argument after it is taken as its value even if it looks like an option, so "-m -V"
    // neither turns tracing on nor changes the mode.
    std::vector<std::string> args;
    SettingFiles before;  // changes to the default files before the run
    // For a non-zero status this is the whole of standard output. The argument counter is traced
    // only once -V has been seen: after "-V" it is 2, and each option with a value moves it on by
    // two, so "-V -t 70 -t 77" shows 2 and then 4.
    std::string out;      // what the option loop prints
    int status;
    // List only files whose bytes change; an empty list demands that the run leaves the settings
    // as they were.
    SettingFiles after;  // changes to `before` expected afterwards
};

// Options take effect one by one from left to right, so "-t 70 -x" ends with status 2 but has
// already stored 70. A value equal to the stored one is not saved again: "-V -t 77" on the default
// 77 prints no old/new line. Numbers that don't parse become 0, and those out of range stop at the
// limits of int, so 99999999999 is stored as 2147483647. In the last row the hex escape for the
// empty mode file ends at the comma; a hex digit right after it would become part of it.
const Case cases[] = {
    {{}, {}, "", 0, {}},
    {{"75", "on", ""}, {}, "", 0, {}},
    {{"-"}, {}, USAGE, 2, {}},
    {{"-x", "5"}, {}, USAGE, 2, {}},
    {{"--t", "70"}, {}, USAGE, 2, {}},
    {{"-?"}, {}, USAGE, 2, {}},
    {{"-t", "70", "-x"}, {}, USAGE, 2, {{"tempf", "70\n"}}},
    {{"-t", "70", "-", "-t", "72"}, {}, USAGE, 2, {{"tempf", "70\n"}}},
    {{"-help", "2"}, {}, "", 0, {{"hdir", "2\n"}}},
    {{"-Turbo", "1"}, {}, "", 0, {{"turbo", "1\n"}}},
    {{"-T", "1"}, {}, "", 0, {{"turbo", "1\n"}}},
    {{"-Tx", "1"}, {}, "", 0, {{"turbo", "1\n"}}},
    {{"-t", "70", "-t", "72"}, {}, "", 0, {{"tempf", "72\n"}}},
    {{"-V", "-t", "70", "-t", "77"},
     {},
     "Verbose/debug is on\narg counter i is 2\nold tempF = 77, new tempF = 70\nafter save_val()\n"
     "arg counter i is 4\nold tempF = 70, new tempF = 77\nafter save_val()\n",
     0,
     {}},
    {{"-V", "-t", "77", "-m", "c"},
     {},
     "Verbose/debug is on\narg counter i is 2\narg counter i is 4\n",
     0,
     {}},
    {{"-m", "x"}, {}, "", 0, {}},
    {{"-m", "-V"}, {}, "", 0, {}},
    {{"-m", "cool"}, {{"mode", "h\n"}}, "", 0, {{"mode", "c\n"}}},
    {{"-m", "auto"}, {}, "", 0, {{"mode", "a\n"}}},
    {{"-m", "C"}, {}, "", 0, {}},
    {{"-m", ""}, {}, "", 0, {}},
    {{"-u", "C"}, {}, "", 0, {{"fahr", "0\n"}}},
    {{"-u", "c"}, {}, "", 0, {{"fahr", "0\n"}}},
    {{"-u", "F"}, {{"fahr", "0\n"}}, "", 0, {{"fahr", "1\n"}}},
    {{"-u", "f"}, {{"fahr", "0\n"}}, "", 0, {{"fahr", "1\n"}}},
    {{"-u", "Fahrenheit"}, {{"fahr", "0\n"}}, "", 0, {{"fahr", "1\n"}}},
    {{"-V", "-p", "256"}, {}, "Verbose/debug is on\narg counter i is 2\npower is 256\n", 0, {}},
    {{"-V", "-p", "on"}, {}, "Verbose/debug is on\narg counter i is 2\npower is 0\n", 0, {}},
    {{"-V", "-p", "-1"}, {}, "Verbose/debug is on\narg counter i is 2\npower is -1\n", 0, {}},
    {{"-V", "-p", "99999999999"},
     {},
     "Verbose/debug is on\narg counter i is 2\npower is 2147483647\n",
     0,
     {}},
    {{"-t", "abc"}, {}, "", 0, {{"tempf", "0\n"}}},
    {{"-t", "-V"}, {}, "", 0, {{"tempf", "0\n"}}},
    {{"-t", "75", "-V"}, {}, "Verbose/debug is on\n", 0, {{"tempf", "75\n"}}},
    {{"-V", "-V"}, {}, "Verbose/debug is on\narg counter i is 2\nVerbose/debug is on\n", 0, {}},
    {{"-t75", "70"}, {}, "", 0, {{"tempf", "70\n"}}},
    {{"-t", "99999999999"}, {}, "", 0, {{"tempf", "2147483647\n"}}},
    {{"-t", "-99999999999"}, {}, "", 0, {{"tempf", "-2147483648\n"}}},
    {{"-V", "-t", "75", "-p", "0"},
     {},
     "Verbose/debug is on\narg counter i is 2\nold tempF = 77, new tempF = 75\nafter save_val()\n"
     "arg counter i is 4\npower is 0\n",
     0,
     {{"tempf", "75\n"}}},
    {{"-t"}, {}, USAGE, 2, {}},
    {{"-V", "-p"}, {}, std::string("Verbose/debug is on\narg counter i is 2\n") + USAGE, 2, {}},
    {{"-V", "-x"}, {}, std::string("Verbose/debug is on\narg counter i is 2\n") + USAGE, 2, {}},
    {{"-V", "-m", "h", "-v", "3", "-h", "4", "-u", "C", "-T", "1", "-s",
      "1",  "-d", "1", "-a", "1", "-H", "1", "-D", "2", "-l", "0"},
     {},
     "Verbose/debug is on\n"
     "arg counter i is 2\nold mode = c, new mode = h\nafter save_val()\n"
     "arg counter i is 4\nold vdir = 1, new vdir = 3\nafter save_val()\n"
     "arg counter i is 6\nold hdir = 0, new hdir = 4\nafter save_val()\n"
     "arg counter i is 8\nold fahr = 1, new fahr = 0\nafter save_val()\n"
     "arg counter i is 10\nold turbo = 0, new turbo = 1\nafter save_val()\n"
     "arg counter i is 12\nold sleep = 0, new sleep = 1\nafter save_val('sleep')\n"
     "arg counter i is 14\nold dry = 0, new dry = 1\nafter save_val('dry')\n"
     "arg counter i is 16\nold air_change = 0, new air_change = 1\nafter save_val('air_change')\n"
     "arg counter i is 18\nold health = 0, new health = 1\nafter save_val('health')\n"
     "arg counter i is 20\nold tdisp = 1, new tdisp = 2\nafter save_val()\n"
     "arg counter i is 22\nold light = 1, new light = 0\nafter save_val()\n",
     0,
     {{"mode", "h\n"},
      {"vdir", "3\n"},
      {"hdir", "4\n"},
      {"fahr", "0\n"},
      {"turbo", "1\n"},
      {"sleep", "1\n"},
      {"dry", "1\n"},
      {"airchange", "1\n"},
      {"health", "1\n"},
      {"tempdisplay", "2\n"},
      {"light", "0\n"}}},
    {{"-V", "-m", "d"},
     {{"mode", ""}},
     "Verbose/debug is on\narg counter i is 2\nold mode = \xff, new mode = d\nafter save_val()\n",
     0,
     {{"mode", "d\n"}}},
};

TEST_F(CommandLine, OptionsTracesStatusesAndFiles) {
    for (const Case& c : cases) {
        std::string label;
        // The brackets keep empty arguments visible: the second row is labelled "[75] [on] [] ".
        for (const std::string& a : c.args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        SettingFiles before = defaultsWith(c.before);
        writeSettings(before);

        RunResult r = run(c.args);

        EXPECT_EQ(r.status, c.status);
        // The program's messages about files it can't open, write or lock contain this word, and
        // the table has no other check on standard error.
        EXPECT_EQ(r.err.find("can't"), std::string::npos) << r.err;
        // Starts from the row's own files and not from the defaults, so a changed setting that the
        // run should leave alone is checked too.
        SettingFiles expected = before;
        for (const auto& [name, bytes] : c.after) expected[name] = bytes;
        EXPECT_EQ(settingFiles(), expected);
        if (c.status != 0) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_FALSE(sent());
        } else {
            EXPECT_EQ(optionTrace(r.out), c.out);
            // Taken from the expected text, not from the arguments, because a "-V" used up as
            // another option's value doesn't turn tracing on.
            const bool tracing = c.out.find("Verbose/debug is on") != std::string::npos;
            if (!tracing) {
                // Without tracing even the send trace must be absent, so here the uncut output is
                // compared.
                EXPECT_EQ(r.out, c.out);
            }
        }
    }
}

TEST_F(CommandLine, FirstRunFillsAnEmptyDirectory) {
    RunResult r = run({"-t", "75"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(settingFiles(), defaultsWith({{"tempf", "75\n"}}));
}

TEST_F(CommandLine, AFileMissingInTheMiddleOfALoadIsCreatedAloneAndSentAsStored) {
    // Values other than the defaults show that the load keeps the files it finds; mode, vdir and
    // dry would otherwise fall back unnoticed.
    SettingFiles before = defaultsWith({{"mode", "h\n"}, {"vdir", "4\n"}, {"dry", "1\n"}});
    before.erase("tempf");
    writeSettings(before);
    RunResult r = run({"-V", "-v", "4", "-h", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(optionTrace(r.out),
              "Verbose/debug is on\narg counter i is 2\narg counter i is 4\n"
              "old hdir = 0, new hdir = 3\nafter save_val()\n");
    SettingFiles after = before;
    after["tempf"] = "77\n";
    after["hdir"] = "3\n";
    EXPECT_EQ(settingFiles(), after);
    // What was sent is what the files now hold.
    const std::string sentWave = readFile(vcdPath());
    // This run has no options and so sends purely from the files. It has to succeed before the
    // waves are compared, since a failed run could leave the first wave in place and make them
    // match for nothing. The first wave is read beforehand because this run writes its own.
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(readFile(vcdPath()), sentWave);
}

TEST_F(CommandLine, MissingDirectoryEndsWithStatus1AndSendsNothing) {
    // This remove takes only an empty directory, so no setting file may be written before it.
    std::filesystem::remove(dir);
    RunResult r = run({"-V", "-t", "70"});
    EXPECT_EQ(r.status, 1);
    // Even with -V nothing is printed, because the settings are loaded before the options are
    // looked at.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "can't open ac_save/fahr for writing.\n");
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(sent());
}

TEST_F(CommandLine, AFailedWriteEndsWithStatus1BeforeAnythingIsSent) {
#if defined(IRBEAM_UNDER_EMULATOR) && defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under qemu without room to write files";
#endif
    writeSettings(defaultFiles());
    RunResult r = run({"-t", "75"}, [] {
        const rlimit noBytes = {0, 0};
        // With a limit of zero bytes, files can still be created but any write that would make one
        // grow fails.
        setrlimit(RLIMIT_FSIZE, &noBytes);
        // The default action of this signal would kill the program at the first such write.
        // Ignored, the write returns an error that the program can report; both the limit and the
        // ignored signal survive exec.
        signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't write ac_save/tempf.\n");
    EXPECT_FALSE(sent());
    EXPECT_EQ(settingFiles(), defaultFiles());  // the old value, and no temporary file
}

// Plays a run that holds the settings directory locked.
int lockDirectory(const std::string& path) {
    // A flock lock belongs to the open file, not to the process. Without O_CLOEXEC a program
    // started later would inherit the descriptor, and the lock would outlive the test's own close.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    // The caller must close the descriptor, which is what releases the lock.
    return fd;
}

TEST_F(CommandLine, ARunWaitsForTheLockAndNeverReadsAHalfWrittenFile) {
    writeSettings(defaultFiles());
    // The lock has to be taken before the file is emptied and the program started, or the run
    // could get in first.
    int lockFd = lockDirectory(dir);
    writeSetting("tempf", "");  // the other run has just truncated the file
    Child child = startProgram(ownProgram(IRBEAM_BIN), {"-V", "-t", "70"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(hasEnded(child));
    // The full value must be in place before the lock is released. The run then reports 72 as the
    // old temperature, neither the default 77 nor what an empty file would give, which shows that
    // it read after the wait.
    writeSetting("tempf", "72\n");
    close(lockFd);
    RunResult r = waitProgram(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(optionTrace(r.out),
              "Verbose/debug is on\narg counter i is 2\nold tempF = 72, new tempF = 70\n"
              "after save_val()\n");
    EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
}

// How long the wait lasts is the store's to keep (its own test times it);
// here a run gives up with the wait it was built with, rather than wait on:
// a build that waits 0.3 s, so that the suite spends no ten seconds on it.
TEST_F(CommandLine, ARunGivesUpAfterItsWaitAndChangesNothing) {
    writeSettings(defaultFiles());
    int lockFd = lockDirectory(dir);
    // Starting another binary directly means the path for the simulated wave is set by hand here,
    // so that sent() has the right file to look for.
    RunResult r = runProgram(ownProgram(IRBEAM_SHORT_WAIT_BIN), {"-t", "70"},
                             [vcd = vcdPath()] { setenv("IRBEAM_SIM_VCD", vcd.c_str(), 1); });
    // Held until the run has ended, so that only its own time limit can have stopped it.
    close(lockFd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "can't lock ac_save/: other runs kept it busy for 0.3 seconds.\n");
    EXPECT_EQ(settingFiles(), defaultFiles());
    EXPECT_FALSE(sent());
}

TEST_F(CommandLine, ConcurrentRunsSeeOnlyWholeValues) {
    writeSettings(defaultFiles());
    std::vector<Child> children;
    // All eight are started before the first is waited for, so that they overlap; even ones store
    // 72 and odd ones 70.
    for (int i = 0; i < 8; ++i)
        children.push_back(startProgram(ownProgram(IRBEAM_BIN), {"-V", "-t", i % 2 ? "70" : "72"}));
    for (const Child& child : children) {
        RunResult r = waitProgram(child);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string trace = optionTrace(r.out);
        // A run that finds its own value already stored prints no old value, for example a 72 that
        // follows another 72.
        if (trace.find("old tempF") != std::string::npos) {
            // The prefix fits 77, 70 and 72, the only whole values possible here; an empty or
            // partly written file would not give a number that starts this way.
            EXPECT_TRUE(trace.find("old tempF = 7") != std::string::npos) << trace;
        }
    }
    // The order in which the runs get the lock isn't fixed, so either value may be the last.
    const std::string last = readFile(settingPath("tempf"));
    EXPECT_TRUE(last == "70\n" || last == "72\n") << last;
}

// --- as root, with the settings directory in an ordinary user's hands ------

constexpr uid_t USER = 65534;  // nobody

struct Owner {
    uid_t uid;
    gid_t gid;
};

Owner ownerOf(const std::string& path) {
    struct stat st = {};
    // Looks at a link itself and not at its target. If the call fails the owner stays 0, which a
    // comparison with USER then shows.
    lstat(path.c_str(), &st);
    return {st.st_uid, st.st_gid};
}

TEST_F(CommandLine, AsRootALinkThatAUserCanSwapIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // The user owns the folder that holds the settings directory, and puts a
    // link to a directory it does not own in its place.
    const std::string victim = root + "/victim";
    // Made by root and never handed over, so it belongs to user 0; the second half of the test
    // relies on that.
    std::filesystem::create_directory(victim);
    writeFile(victim + "/mode", "keep\n");
    std::filesystem::remove(dir);
    std::filesystem::create_directory_symlink(victim, dir);
    // A plain chown would follow the link and give away the victim directory instead.
    ASSERT_EQ(lchown(dir.c_str(), USER, USER), 0);
    // Owning the parent folder is what lets the user replace the entry inside it.
    ASSERT_EQ(chown(root.c_str(), USER, USER), 0);
    RunResult r = run({"-t", "70"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "refusing the settings directory ac_save/ as root: ac_save is a symbolic link "
              "that an ordinary user can change.\n");
    EXPECT_FALSE(sent());
    EXPECT_EQ(readFile(victim + "/mode"), "keep\n");
    // One entry means that the refused run created no setting file or temporary file behind the
    // link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim), {}), 1);

    // A directory of someone else's swapped in below the user's own folder.
    std::filesystem::remove(dir);
    // The victim now sits under the settings directory's own name, so no link is left and the
    // refusal has to come from the differing owners.
    std::filesystem::rename(victim, dir);
    r = run({"-t", "70"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "refusing the settings directory ac_save/ as root: ac_save belongs to user 0 but "
              "sits in a directory of user 65534.\n");
    EXPECT_EQ(settingFiles(), (SettingFiles{{"mode", "keep\n"}}));
}

TEST_F(CommandLine, FilesThatARootRunCreatesBelongToTheDirectorysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // The later run as an ordinary user must be able to pass through this folder to reach the
    // settings.
    chmod(root.c_str(), 0755);
    ASSERT_EQ(chown(dir.c_str(), USER, USER), 0);
    // Only this file exists beforehand, so the root run has to replace one file of the user's and
    // create the others.
    writeSetting("tempf", "75\n");
    ASSERT_EQ(chown(settingPath("tempf").c_str(), USER, USER), 0);
    RunResult r = run({"-t", "70", "-m", "h"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Covers the replaced tempf, the mode set by an option and the files merely filled with
    // defaults.
    for (const auto& [name, bytes] : settingFiles()) {
        const Owner owner = ownerOf(settingPath(name));
        EXPECT_EQ(owner.uid, USER) << name;
        EXPECT_EQ(owner.gid, USER) << name;
    }
    // The same user now goes on without root.
    r = runAsNobody({"-t", "72"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 72 shows that the user can change a setting last written by root, and the mode that root
    // stored is still there.
    EXPECT_EQ(settingFiles(), defaultsWith({{"tempf", "72\n"}, {"mode", "h\n"}}));
}

}  // namespace
