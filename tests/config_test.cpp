// The configuration file "irbeam.conf" beside the settings directory, through
// the real binary: its parser, the exact set points, the pin and the LIRC
// device it chooses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "frame_decode.h"
#include "irbeam_binary.h"

namespace {

using Config = IrbeamBinaryTest;

// An accepted configuration lets a run started with withoutTransmitter get as far as the GPIO and
// stop there with this text on standard output. The parser tests compare against it to tell a file
// that was accepted from one that was refused, since both kinds of run end with status 1.
const char GPIO_FAILED[] = "GPIO Initialization failed\n";

// Model 3's check nibble, over the bytes as sent.
uint8_t checkNibble(const Frame& f) {
    // The sum starts from 10, not 0. For 49 06 20 58 01 01 00 it goes 10 + 9 + 6 + 0 + 8 = 33,
    // which is 0x21, so the eighth byte is 0x10.
    int sum = 10;
    for (int i = 0; i < 4; ++i) sum += f[static_cast<size_t>(i)] & 0x0F;
    // These three bytes give their high nibble where the first four give their low one. The unused
    // halves can change without moving the check: a third byte of 20 or 30 yields the same result.
    for (int i = 4; i < 7; ++i) sum += f[static_cast<size_t>(i)] >> 4;
    // Only the sum modulo 16 is kept, and it sits in the high nibble. A comparison with f[7]
    // therefore also demands that the low nibble of that byte is zero.
    return static_cast<uint8_t>((sum & 0x0F) << 4);
}

// Each row's request is rebuilt from the trace: f[1] holds whole degrees above 16 °C, and bit 2 of
// f[3] separates two Fahrenheit degrees that share a code. 69 and 70 both have code 5, but 69
// sends 0x58 and 70 sends 0x5C.
TEST_F(Config, ExactSetPointsFollowTheRemotesFahrenheitTable) {
    writeFile(root + "/irbeam.conf", "setpoint = exact\n");
    // °F, temperature code, half-step bit: the remote's own table, with the
    // ends of the range standing for what lies beyond.
    const struct {
        int fahrenheit;
        int code;
        int half;
    } rows[] = {
        {40, 0, 0},  {60, 0, 0},  {61, 0, 0},  {62, 1, 0},  {63, 1, 1},  {64, 2, 0},
        {65, 2, 1},  {66, 3, 0},  {67, 3, 1},  {68, 4, 0},  {69, 5, 0},  {70, 5, 1},
        {71, 6, 0},  {72, 6, 1},  {73, 7, 0},  {74, 7, 1},  {75, 8, 0},  {76, 8, 1},
        {77, 9, 0},  {78, 10, 0}, {79, 10, 1}, {80, 11, 0}, {81, 11, 1}, {82, 12, 0},
        {83, 12, 1}, {84, 13, 0}, {85, 13, 1}, {86, 14, 0}, {87, 14, 0}, {1000, 14, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fahrenheit);
        // With -V the frame is printed, so it can be read from standard output although nothing is
        // transmitted. The temperature is passed on each run, so what an earlier row stored
        // doesn't matter.
        const RunResult r = run({"-V", "-t", std::to_string(row.fahrenheit)}, withoutTransmitter);
        const Frame f = tracedFrame(r.out);
        EXPECT_EQ(f[1], row.code);
        EXPECT_EQ(f[3], 0x58 | (row.half << 2));
        EXPECT_EQ(f[7], checkNibble(f));
        // The newlines at both ends make this match a whole line, so 100 can't pass for 1000. The
        // Fahrenheit figure is the one asked for, not the limited one: 1000 prints as "temperature
        // = 30 = 1000".
        EXPECT_NE(r.out.find("\ntemperature = " + std::to_string(16 + row.code) + " = " +
                             std::to_string(row.fahrenheit) + "\n"),
                  std::string::npos);
    }
}

// The nearest whole degree is taken first and then held to 16 to 30. 75 °F is 23.9 °C, so 24, and
// 24 - 16 gives the second byte 08; 90 °F is 32.2 °C and stops at 30, which is 0E.
TEST_F(Config, ExactSetPointsInCelsiusAreTheNearestDegree) {
    writeFile(root + "/irbeam.conf", "setpoint = exact\n");
    // Unit "C" goes in as an option, while "2" is a stored value with no option beside it. The
    // fourth byte tells them apart: 50 for Celsius, 58 for the stored 2, although both rows for 75
    // round to the same 08.
    const struct {
        const char* fahrenheit;
        const char* unit;
        const char* frame;
    } cases[] = {
        {"75", "C", "49 08 20 50 01 01 00 B0"},  // 23.9 °C: 24, where truncation gives 23
        {"74", "C", "49 07 20 50 01 01 00 A0"},  // 23.3 °C: 23
        {"59", "C", "49 00 20 50 01 01 00 30"},  // 15 °C: 16
        {"90", "C", "49 0E 20 50 01 01 00 10"},  // 32.2 °C: 30
        {"75", "2", "49 08 20 58 01 01 00 30"},  // any unit but 1 (Fahrenheit) rounds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fahrenheit) + " " + c.unit);
        // Without fresh settings, a unit left by one case could decide the frame of the next.
        writeSettings(defaultFiles());
        if (std::strcmp(c.unit, "2") == 0) writeSetting("fahr", "2\n");
        // The "2" case must run without -u, because an option would take the place of the stored
        // value it is there to test.
        const std::vector<std::string> unit = std::strcmp(c.unit, "C") == 0
                                                  ? std::vector<std::string>{"-u", "C"}
                                                  : std::vector<std::string>{};
        std::vector<std::string> args = {"-V", "-m", "c", "-p", "1", "-t", c.fahrenheit};
        args.insert(args.end(), unit.begin(), unit.end());
        const RunResult r = run(args, withoutTransmitter);
        EXPECT_EQ(hexFrame(tracedFrame(r.out)), c.frame);
    }
}

// The loop only proves that the two ways agree with each other. The fixed frame at the end is what
// ties both to truncation, because a change that moved them together would pass the loop.
TEST_F(Config, TruncateAndNoFileSendTheSameAsEver) {
    const std::vector<std::vector<std::string>> runs = {
        {"-V", "-t", "72"}, {"-V", "-t", "75", "-u", "C"}, {"-V", "-m", "h", "-t", "1000"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[2]);
        // The previous round left its "setpoint = truncate" file behind, so the first run of a
        // pair would otherwise not be a run without a file.
        std::filesystem::remove(root + "/irbeam.conf");
        writeSettings(defaultFiles());
        const RunResult without = run(args, withoutTransmitter);
        writeFile(root + "/irbeam.conf", "setpoint = truncate\n");
        // Both runs of a pair must start from the same stored settings, or a difference in output
        // could come from what the first one saved instead of from the file.
        writeSettings(defaultFiles());
        const RunResult truncate = run(args, withoutTransmitter);
        EXPECT_EQ(truncate.out, without.out);
        EXPECT_EQ(truncate.status, without.status);
    }
    // The last truncate file is still in place here. In exact mode 72 °F has the same code 6 but
    // sets the half-step bit, so the fourth byte would be 5C and the check byte 50.
    writeSettings(defaultFiles());
    // 72 °F is 22.2 °C: 22 without the half-step bit.
    EXPECT_EQ(hexFrame(tracedFrame(run({"-V", "-t", "72"}, withoutTransmitter).out)),
              "49 06 20 58 01 01 00 10");
}

TEST_F(Config, TheParserTakesCommentsAndSpacesAndRefusesMistakesBeforeAnySetting) {
    const struct {
        const char* text;
        const char* err;  // "" when the file is fine
    } cases[] = {
        {"", ""},
        {"# nothing set\n\n   \n", ""},
        {"  setpoint   =   exact   # as the remote\n\tgpio=5\r\nlirc_device = none\n", ""},
        {"gpio = 0\n", ""},
        {"gpio = 31\n", ""},
        {"lirc_device = auto\n", ""},
        {"lirc_device = /dev/lirc1\n", ""},
        {"lirc_receiver = none\nlirc_receiver_x = 1\n",
         "irbeam.conf:2: unknown key \"lirc_receiver_x\".\n"},
        {"lirc_receiver = /dev/lirc1\n", ""},
        {"lirc_receiver = lirc1\n",
         "irbeam.conf:1: lirc_receiver must be auto, none or a device's full path, not "
         "\"lirc1\".\n"},
        {"setpoint = maybe\n",
         "irbeam.conf:1: setpoint must be truncate or exact, not \"maybe\".\n"},
        {"setpoint =\n", "irbeam.conf:1: setpoint must be truncate or exact, not \"\".\n"},
        {"# first\n\nsetpoint\n", "irbeam.conf:3: no \"=\" in \"setpoint\".\n"},
        {"colour = blue\n", "irbeam.conf:1: unknown key \"colour\".\n"},
        {"Gpio = 4\n", "irbeam.conf:1: unknown key \"Gpio\".\n"},
        {"gpio = 17\ngpio = 17\n", "irbeam.conf:2: a second value for \"gpio\".\n"},
        {"gpio = 32\n", "irbeam.conf:1: gpio must be a pin number from 0 to 31, not \"32\".\n"},
        {"gpio = -1\n", "irbeam.conf:1: gpio must be a pin number from 0 to 31, not \"-1\".\n"},
        {"gpio = 1 7\n", "irbeam.conf:1: gpio must be a pin number from 0 to 31, not \"1 7\".\n"},
        {"lirc_device = lirc0\n",
         "irbeam.conf:1: lirc_device must be auto, none or a device's full path, not \"lirc0\".\n"},
        {"setpoint = exact = 1\n",
         "irbeam.conf:1: setpoint must be truncate or exact, not \"exact = 1\".\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty directory for each case gives the check on settingFiles() its meaning: a file
        // left by an accepted case would look like one written by a refused run.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        writeFile(root + "/irbeam.conf", c.text);
        // A device path is taken as written; the environment keeps it from use.
        const RunResult r = run({"-t", "70"}, [] {
            withoutTransmitter();
            setenv("IRBEAM_LIRC_DEVICE", "none", 1);
        });
        // Both outcomes end with status 1, for a refused file and for the missing transmitter
        // alike, so the two output streams have to tell them apart.
        EXPECT_EQ(r.status, 1);
        if (c.err[0] == '\0') {
            EXPECT_EQ(r.out, GPIO_FAILED);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            // Nothing in the directory shows that the configuration is judged before the first
            // setting is written, not merely before sending.
            EXPECT_TRUE(settingFiles().empty());
        }
    }
}

// The example is tried twice: as it stands, and with its sample lines made active. The second run
// must give the same output too, so the values it shows have to agree with the defaults as far as
// this command can tell. An exact set point, for one, would change the frame for 72 °F.
TEST_F(Config, TheShippedExampleSetsNothing) {
    writeSettings(defaultFiles());
    const RunResult without = run({"-V", "-t", "72"}, withoutTransmitter);
    writeFile(root + "/irbeam.conf", readFile(EXAMPLE_CONFIG));
    writeSettings(defaultFiles());
    const RunResult example = run({"-V", "-t", "72"}, withoutTransmitter);
    EXPECT_EQ(example.err, "");
    EXPECT_EQ(example.out, without.out);
    // Every key it shows, with its comment mark taken away, is accepted.
    std::string uncommented;
    for (const std::string key : {"setpoint", "turbo", "lirc_device", "gpio"}) {
        const std::string text = readFile(EXAMPLE_CONFIG);
        // The pattern wants "#" directly at the start of a line and the key right after it. A
        // mention of the key inside a sentence, or "# gpio", isn't taken for the sample line.
        const size_t at = text.find("\n#" + key + " = ");
        // This has to stop the test. With npos the sums below would wrap round to small positions
        // and copy unrelated text instead of failing.
        ASSERT_NE(at, std::string::npos) << key;
        // Starting at + 2 skips the newline and the "#", and the length runs up to and including
        // the closing newline. For "\n#gpio = 4\n" found at 0, the end is at 10 and the length 9,
        // which gives "gpio = 4\n".
        uncommented += text.substr(at + 2, text.find('\n', at + 1) - at - 1);
    }
    writeFile(root + "/irbeam.conf", uncommented);
    writeSettings(defaultFiles());
    EXPECT_EQ(run({"-V", "-t", "72"}, withoutTransmitter).out, without.out);
}

TEST_F(Config, AFileThatCannotBeReadStopsTheRun) {
    // A directory under the file's name is an error that even root meets, so this half works for
    // whichever user runs the tests.
    std::filesystem::create_directory(root + "/irbeam.conf");
    RunResult r = run({"-t", "70"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "irbeam.conf: can't read it: Is a directory.\n");
    EXPECT_TRUE(settingFiles().empty());

    // Root may read a file of mode 0, so the permission error needs a run as another user, and
    // only root can switch to one. For other users this half is skipped.
    if (geteuid() == 0) {
        // The directory from the first half has to go before a file of the same name can be
        // written.
        std::filesystem::remove(root + "/irbeam.conf");
        writeFile(root + "/irbeam.conf", "gpio = 4\n");
        chmod((root + "/irbeam.conf").c_str(), 0);
        // The other user must be able to get to the file and to write settings. Otherwise the run
        // could fail for a different reason, and an empty settings directory would prove nothing.
        chmod(root.c_str(), 0755);
        chmod(dir.c_str(), 0777);
        r = runAsNobody({"-t", "70"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "irbeam.conf: can't read it: Permission denied.\n");
        EXPECT_TRUE(settingFiles().empty());
    }
}

// A FIFO would wait for a writer for ever, and a device may be anything.
TEST_F(Config, OnlyARegularFileIsRead) {
    // Nothing opens the other end, so a plain blocking open for reading would never return.
    mkfifo((root + "/irbeam.conf").c_str(), 0644);
    const RunResult r = run({"-t", "70"});  // a run that hung would be killed: status 137
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "irbeam.conf: can't read it: not a regular file.\n");
    EXPECT_TRUE(settingFiles().empty());
}

// What editors leave in a file: a byte-order mark is skipped, a NUL byte is
// named for what it is.
TEST_F(Config, AByteOrderMarkIsSkippedAndANulByteIsNamed) {
    const struct {
        std::string text;
        const char* err;  // "" when the file is fine
    } cases[] = {
        {"\xEF\xBB\xBFsetpoint = exact\n", ""},
        {"\xEF\xBB\xBF# a comment first\ngpio = 4\n", ""},
        {"gpio = 4\n\xEF\xBB\xBFsetpoint = exact\n",
         "irbeam.conf:2: unknown key \"\xEF\xBB\xBFsetpoint\".\n"},
        {std::string("gpio = 4\nsetpoint = ex\0act\n", 27),
         "irbeam.conf:2: a NUL byte in the line.\n"},
        {std::string(510, '#') + "\n", ""},
        {std::string(511, '#') + "\n", "irbeam.conf:1: the line is longer than 510 characters.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(root + "/irbeam.conf", c.text);
        const RunResult r = run({"-t", "70"}, [] {
            withoutTransmitter();
            setenv("IRBEAM_LIRC_DEVICE", "none", 1);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // For a refused file, standard output must be empty, so the run never got as far as the
        // GPIO.
        EXPECT_EQ(r.out, c.err[0] == '\0' ? GPIO_FAILED : "");
    }
}

// The configuration and the environment are held to what the transmitter
// takes, before any setting is touched.
TEST_F(Config, TheLircDeviceIsCheckedBeforeAnySettingChanges) {
    // The single name after the slash has 254 characters, within the usual limit of 255 for one
    // path component. Opening it therefore fails with "No such file", not with an error about its
    // length.
    const std::string longest = "/" + std::string(254, 'd');  // 255 characters
    const struct {
        std::string configured;  // "" for none
        std::string environment;
        std::string err;  // "" when the settings are written
    } cases[] = {
        {"lirc_device = " + longest + "\n", "",
         "can't open LIRC device " + longest + ": No such file or directory.\n"},
        {"lirc_device = " + longest + "d\n", "",
         "irbeam.conf:1: lirc_device must be auto, none or a device's full path, not \"" + longest +
             "d\"."},
        {"", "lirc0",
         "IRBEAM_LIRC_DEVICE must be auto, none or a device's full path, not \"lirc0\".\n"},
        {"", longest + "d",
         "IRBEAM_LIRC_DEVICE must be auto, none or a device's full path, not \"" + longest +
             "d\".\n"},
        {"", longest, "can't open LIRC device " + longest + ": No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured + c.environment);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        writeFile(root + "/irbeam.conf", c.configured);
        // An empty name leaves the variable alone, so the device from the configuration file is
        // the one that counts.
        const std::string named = c.environment;
        const RunResult r = run({"-t", "70"}, [&named] {
            if (!named.empty()) setenv("IRBEAM_LIRC_DEVICE", named.c_str(), 1);
        });
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the expected text begins with "can't open". Such a device passed the check and
        // failed later, when it was opened.
        const bool refusedFirst = c.err.rfind("can't open", 0) != 0;
        // Only as many characters as the case lists are compared, so an expected text may stop
        // before the end of the message, as the second one does before its newline.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // The equality works both ways: a refused name must leave no settings, and an accepted one
        // must have written them before the open failed.
        EXPECT_EQ(settingFiles().empty(), refusedFirst);
    }
}

// The bridge's keys: irbeam takes them without a change to its frame, and
// refuses a bad one as it does its own, so that one file serves every program.
TEST_F(Config, TheBridgesKeysAreCheckedByIrbeamToo) {
    // These values also satisfy the rules between keys: the password file has its user name, the
    // certificate has its key, and TLS is on beside the CA file. Dropping one line may turn this
    // into a refused file.
    const std::string all =
        "mqtt_host = broker.local\nmqtt_port = 8883\nmqtt_username = irbeam\n"
        "mqtt_password_file = /etc/irbeam/mqtt.password\nmqtt_ca_file = /etc/ssl/ca.pem\n"
        "mqtt_tls = on\nmqtt_cert_file = /etc/irbeam/c.crt\nmqtt_key_file = /etc/irbeam/c.key\n"
        "mqtt_client_id = irbeam-den\nmqtt_allow_plaintext = no\nunit_id = den_2\n"
        "unit_name = Den, upstairs\ndiscovery_prefix = homeassistant\nbase_topic = home/irbeam\n";
    const struct {
        // The literals with "K\xc3\xbc" are split before "che" because a hex escape takes in every
        // hex digit that follows, and "c" is one. The refused byte sequences are a lone \xfc, a
        // \xc3 with no second byte, an overlong form and a surrogate half.
        std::string text;
        // Sensor topics are compared level by level: "irbeam" and "irbeam/den/set" are refused,
        // "irbeams/plug" is accepted. An emitter lacking a key it needs is reported at the
        // emitter's own line. Double quotes around a value are dropped, so "blaster#2" appears in
        // the message with a single pair.
        std::string err;  // "" when the file is fine
    } cases[] = {
        {all, ""},
        {"mqtt_host = 192.168.1.2\nmqtt_port = 1\n", ""},
        {"mqtt_host = ::1\nmqtt_tls = off\nmqtt_allow_plaintext = yes\n", ""},
        {"mqtt_host = broker local\n",
         "irbeam.conf:1: mqtt_host must be a host name or an address, not \"broker local\".\n"},
        {"mqtt_port = 0\n",
         "irbeam.conf:1: mqtt_port must be a port from 1 to 65535, not \"0\".\n"},
        {"mqtt_port = 65536\n",
         "irbeam.conf:1: mqtt_port must be a port from 1 to 65535, not \"65536\".\n"},
        {"mqtt_password_file = secret\n",
         "irbeam.conf:1: mqtt_password_file must be a file's full path, not \"secret\".\n"},
        {"mqtt_tls = yes\n", "irbeam.conf:1: mqtt_tls must be on or off, not \"yes\".\n"},
        {"unit_id = Den\n",
         "irbeam.conf:1: unit_id must be 1 to 64 of a to z, 0 to 9 and \"_\", not \"Den\".\n"},
        {"mqtt_client_id = irbeam den\n",
         "irbeam.conf:1: mqtt_client_id must be 1 to 64 letters, digits, \"_\", \".\" or \"-\", "
         "not \"irbeam den\".\n"},
        {"base_topic = home/+/ac\n",
         "irbeam.conf:1: base_topic must be a topic without wildcards or empty levels, not "
         "\"home/+/ac\".\n"},
        {"discovery_prefix = /homeassistant\n",
         "irbeam.conf:1: discovery_prefix must be a topic without wildcards or empty levels, not "
         "\"/homeassistant\".\n"},
        {"mqtt_allow_plaintext = maybe\n",
         "irbeam.conf:1: mqtt_allow_plaintext must be yes or no, not \"maybe\".\n"},
        {"mqtt_ca_file = /etc/ca.pem\n\nmqtt_tls = off\n",
         "irbeam.conf:3: mqtt_tls = off beside mqtt_ca_file.\n"},
        {"mqtt_tls = off\nmqtt_ca_file = /etc/ca.pem\n",
         "irbeam.conf:2: mqtt_tls = off beside mqtt_ca_file.\n"},
        {"mqtt_cert_file = /etc/c.crt\n", "irbeam.conf:1: mqtt_cert_file needs mqtt_key_file.\n"},
        {"mqtt_key_file = /etc/c.key\n", "irbeam.conf:1: mqtt_key_file needs mqtt_cert_file.\n"},
        {"mqtt_password_file = /etc/p\n",
         "irbeam.conf:1: mqtt_password_file needs mqtt_username.\n"},
        // Names end up in JSON: UTF-8 only, whatever the key.
        {"unit_name = K\xc3\xbc"
         "che\n",
         ""},
        {"unit_name = K\xfc"
         "che\n",
         "irbeam.conf:1: the line is not UTF-8 text.\n"},
        {"\ndiscovery_prefix = ha\xc3\n", "irbeam.conf:2: the line is not UTF-8 text.\n"},
        {"base_topic = \xc0\xaf\n", "irbeam.conf:1: the line is not UTF-8 text.\n"},
        {"unit_name = \xed\xa0\x80\n", "irbeam.conf:1: the line is not UTF-8 text.\n"},
        // The room's sensors and the unit's power draw.
        {"room_temperature_topic = zigbee2mqtt/living_sensor\n"
         "room_temperature_template = {{ value_json.temperature }}\n"
         "room_humidity_topic = zigbee2mqtt/living_sensor\nroom_humidity_template =\n"
         "power_sensor_topic = tele/ac_plug/SENSOR\npower_sensor_field = ENERGY.Power\n"
         "power_on_watts = 40.5\npower_off_watts = 3\npower_confirm_seconds = 600\n",
         ""},
        {"power_sensor_topic = shellies/ac/relay/0/power\npower_confirm_seconds = 5\n", ""},
        {"room_temperature_topic = zigbee2mqtt/+/temperature\n",
         "irbeam.conf:1: room_temperature_topic must be a topic of at most 255 bytes without + or "
         "#, not \"zigbee2mqtt/+/temperature\".\n"},
        {"room_humidity_topic = " + std::string(256, 'h') + "\n",
         ("irbeam.conf:1: room_humidity_topic must be a topic of at most 255 bytes without + or "
          "#, not \"" +
          std::string(256, 'h') + "\".\n")},
        {"power_sensor_topic =\n",
         "irbeam.conf:1: power_sensor_topic must be a topic of at most 255 bytes without + or #, "
         "not \"\".\n"},
        {"room_temperature_template = {{ value }}\n",
         "irbeam.conf:1: room_temperature_template needs room_temperature_topic.\n"},
        {"room_temperature_topic = t\nroom_temperature_template = " + std::string(256, 'x') + "\n",
         ("irbeam.conf:2: room_temperature_template must be one line of at most 255 bytes, not \"" +
          std::string(256, 'x') + "\".\n")},
        {"power_sensor_topic = p\npower_sensor_field = ENERGY..Power\n",
         "irbeam.conf:2: power_sensor_field must be member names joined by dots, none empty, not "
         "\"ENERGY..Power\".\n"},
        {"power_sensor_field = power\n",
         "irbeam.conf:1: power_sensor_field needs power_sensor_topic.\n"},
        {"power_on_watts = -4\n",
         "irbeam.conf:1: power_on_watts must be a decimal number of watts, not \"-4\".\n"},
        {"power_off_watts = inf\n",
         "irbeam.conf:1: power_off_watts must be a decimal number of watts, not \"inf\".\n"},
        {"power_off_watts = 1e3\n",
         "irbeam.conf:1: power_off_watts must be a decimal number of watts, not \"1e3\".\n"},
        {"power_on_watts = 10\npower_off_watts = 10\n",
         "irbeam.conf:2: power_off_watts must be below power_on_watts.\n"},
        {"power_off_watts = 20\n",
         "irbeam.conf:1: power_off_watts must be below power_on_watts.\n"},
        {"power_confirm_seconds = 4\n",
         "irbeam.conf:1: power_confirm_seconds must be seconds from 5 to 600, not \"4\".\n"},
        {"power_confirm_seconds = 601\n",
         "irbeam.conf:1: power_confirm_seconds must be seconds from 5 to 600, not \"601\".\n"},
        // A sensor on the bridge's own topics would swallow its commands.
        {"power_sensor_topic = irbeam/den/set\n",
         "irbeam.conf:1: power_sensor_topic must lie outside \"irbeam\" and \"homeassistant\", the "
         "bridge's, not \"irbeam/den/set\".\n"},
        {"room_humidity_topic = home/ac\nbase_topic = home\n",
         "irbeam.conf:1: room_humidity_topic must lie outside \"home\" and \"homeassistant\", the "
         "bridge's, not \"home/ac\".\n"},
        {"\nroom_temperature_topic = homeassistant/sensor/t/state\n",
         "irbeam.conf:2: room_temperature_topic must lie outside \"irbeam\" and \"homeassistant\", "
         "the bridge's, not \"homeassistant/sensor/t/state\".\n"},
        {"power_sensor_topic = irbeam\n",
         "irbeam.conf:1: power_sensor_topic must lie outside \"irbeam\" and \"homeassistant\", the "
         "bridge's, not \"irbeam\".\n"},
        {"power_sensor_topic = irbeams/plug\nroom_temperature_topic = homeassistantx/t\n", ""},
        // The emitters' keys: a local emitter is today's, and another
        // kind's keys beside it stand unused.
        {"emitter = local\nbroadlink_host = rm.local\nbroadlink_port = 8080\n", ""},
        {"tasmota_topic = ir/blaster\nzigbee2mqtt_device = living room/blaster\n"
         "zigbee2mqtt_base_topic = z2m\n",
         ""},
        {"emitter = lirc\n",
         "irbeam.conf:1: emitter must be local, broadlink, tasmota or zigbee2mqtt, not "
         "\"lirc\".\n"},
        {"# the blaster\nemitter = broadlink\n",
         "irbeam.conf:2: emitter = broadlink needs broadlink_host.\n"},
        {"emitter = tasmota\nmqtt_host = broker\n",
         "irbeam.conf:1: emitter = tasmota needs tasmota_topic.\n"},
        {"emitter = tasmota\ntasmota_topic = blaster\n",
         "irbeam.conf:1: emitter = tasmota needs mqtt_host, its broker.\n"},
        {"mqtt_host = b\nzigbee2mqtt_base_topic = z\nemitter = zigbee2mqtt\n",
         "irbeam.conf:3: emitter = zigbee2mqtt needs zigbee2mqtt_device.\n"},
        {"broadlink_host = rm 1\n",
         "irbeam.conf:1: broadlink_host must be a host name or an address, not \"rm 1\".\n"},
        {"broadlink_port = 0\n",
         "irbeam.conf:1: broadlink_port must be a port from 1 to 65535, not \"0\".\n"},
        {"broadlink_port = 65536\n",
         "irbeam.conf:1: broadlink_port must be a port from 1 to 65535, not \"65536\".\n"},
        {"tasmota_topic = ir/+\n",
         "irbeam.conf:1: tasmota_topic must be a topic without wildcards, control characters or "
         "empty levels, not \"ir/+\".\n"},
        {"zigbee2mqtt_device = \"blaster#2\"\n",
         "irbeam.conf:1: zigbee2mqtt_device must be a friendly name without wildcards, control "
         "characters or empty levels, not \"blaster#2\".\n"},
        {"zigbee2mqtt_device = \"a\tb\"\n",
         "irbeam.conf:1: zigbee2mqtt_device must be a friendly name without wildcards, control "
         "characters or empty levels, not \"a\tb\".\n"},
        {"zigbee2mqtt_base_topic = zigbee2mqtt/\n",
         "irbeam.conf:1: zigbee2mqtt_base_topic must be a topic without wildcards or empty levels, "
         "not \"zigbee2mqtt/\".\n"},
    };
    // This output is the yardstick for the accepted rows and has to be taken before the loop
    // writes its first configuration.
    const RunResult plain = run({"-V", "-t", "70"}, withoutTransmitter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(root + "/irbeam.conf", c.text);
        writeSettings(defaultFiles());
        const RunResult r = run({"-V", "-t", "70"}, withoutTransmitter);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // A refused file is judged by its message alone; the output is compared only where the
        // frame must stay the same.
        if (c.err.empty()) {
            EXPECT_EQ(r.out, plain.out);
        }
    }
}

// The settings directory chosen at run time, with the same rules as the one
// built in.
TEST_F(Config, SettingsDirChoosesTheDirectoryAtRunTime) {
    // The closing slash is needed, because file names are joined directly to this text, here and
    // in the message about "fahr" below.
    const std::string elsewhere = root + "/elsewhere/";
    std::filesystem::create_directory(elsewhere);
    writeFile(root + "/irbeam.conf", "settings_dir = " + elsewhere + "\n");
    // As an ordinary user: root's careful walk starts at "/", which qemu's
    // prefix turns into the emulated system's own root.
    chmod(root.c_str(), 0755);
    // The run may take place as another user, who needs to create files in this directory.
    chmod(elsewhere.c_str(), 0777);
    RunResult r = geteuid() == 0 ? runAsNobody({"-t", "70"}) : run({"-t", "70"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The usual directory must stay empty, or the settings would have gone to both places.
    EXPECT_TRUE(settingFiles().empty());
    // The new directory starts empty, yet one run with -t 70 leaves a complete set there: the
    // defaults, with tempf alone changed.
    SettingFiles expected = defaultFiles();
    expected["tempf"] = "70\n";
    for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(elsewhere + name), bytes) << name;

    // A settings directory that doesn't exist is an error. The run doesn't create it and stops at
    // the file "fahr".
    std::filesystem::remove_all(elsewhere);
    r = geteuid() == 0 ? runAsNobody({"-t", "71"}) : run({"-t", "71"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't open " + elsewhere + "fahr for writing.\n");

    // One path is relative and the other lacks its closing slash; the same message covers both.
    for (const char* bad : {"ac_save/", "/var/lib/irbeam"}) {
        writeFile(root + "/irbeam.conf", std::string("settings_dir = ") + bad + "\n");
        r = run({"-t", "70"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("irbeam.conf:1: settings_dir must be a directory's full path "
                                     "ending in \"/\", not \"") +
                             bad + "\".\n");
    }

#ifndef IRBEAM_UNDER_EMULATOR
    if (geteuid() == 0) {
        // A link in a directory that an ordinary user owns: root refuses it.
        const std::string user = root + "/user";
        std::filesystem::create_directory(user);
        std::filesystem::create_directory(root + "/target");
        std::filesystem::create_directory_symlink(root + "/target", user + "/link");
        // Only the directory that holds the link changes owner. The link and its target stay
        // root's, so it is the parent's owner that this case is about.
        chown(user.c_str(), 65534, 65534);
        writeFile(root + "/irbeam.conf", "settings_dir = " + user + "/link/\n");
        r = run({"-t", "70"});
        EXPECT_EQ(r.status, 1);
        // Just the beginning is compared, which leaves the reason after "as root: " open.
        EXPECT_EQ(r.err.rfind("refusing the settings directory " + user + "/link/ as root: ", 0),
                  0u)
            << r.err;
        // The target of the link must still be empty, so no setting was written through it before
        // the refusal.
        EXPECT_TRUE(std::filesystem::is_empty(root + "/target"));
    }
#endif
}

// Every frame goes out with turbo off unless the installation says to send
// the stored setting; the exporter follows the same rule.
TEST_F(Config, TurboIsSentOnlyWhenTheConfigurationSaysSo) {
    // Turbo is the 0x10 bit of the third byte, 30 against 20. It lies in a high nibble that the
    // check leaves out, so all four frames end in 40: 10 + 9 + 9 + 0 + 8 = 36, which is 0x24.
    const struct {
        const char* config;
        const char* turbo;
        const char* frame;
    } cases[] = {
        {"", "1", "49 09 20 58 01 01 00 40"},
        {"turbo = ignore\n", "1", "49 09 20 58 01 01 00 40"},
        {"turbo = send\n", "1", "49 09 30 58 01 01 00 40"},
        {"turbo = send\n", "0", "49 09 20 58 01 01 00 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + "-T " + c.turbo);
        writeFile(root + "/irbeam.conf", c.config);
        // A turbo setting saved by an earlier case must not be what the next one starts from.
        writeSettings(defaultFiles());
        const RunResult r = run({"-V", "-T", c.turbo}, withoutTransmitter);
        EXPECT_EQ(hexFrame(tracedFrame(r.out)), c.frame);
    }
    writeFile(root + "/irbeam.conf", "turbo = sometimes\n");
    const RunResult bad = run({"-T", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "irbeam.conf:1: turbo must be ignore or send, not \"sometimes\".\n");
}

// The usual file is valid and the other one is not, so the complaint about "colour" can only come
// from the file named in the environment. The message begins with that path as given, in place of
// "irbeam.conf".
TEST_F(Config, IrbeamConfigNamesAnotherFile) {
    writeFile(root + "/irbeam.conf", "setpoint = exact\n");
    writeFile(root + "/other.conf", "colour = blue\n");
    const std::string other = root + "/other.conf";
    const RunResult r = run({"-t", "70"}, [&other] { setenv("IRBEAM_CONFIG", other.c_str(), 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, other + ":1: unknown key \"colour\".\n");
}

// The pin is checked in two places: the simulation's report on standard error, and the wire's name
// in the header of the VCD trace, which is written as gpio17.
TEST_F(Config, TheConfiguredPinReachesPigpio) {
    writeFile(root + "/irbeam.conf", "gpio = 17\n");
    const RunResult r = run({"-t", "70"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("simulated GPIO 17: 4581 pulses", 0), 0u) << r.err;
    EXPECT_NE(readFile(vcdPath()).find("$var wire 1 ! gpio17 $end"), std::string::npos);
}

// The environment wins in both directions. "none" there sets aside a device named in the file, and
// a device there sets aside the file's "none". Neither path exists, so the error message shows
// which one was tried.
TEST_F(Config, TheConfiguredLircDeviceIsUsedUnlessTheEnvironmentSaysOtherwise) {
    writeFile(root + "/irbeam.conf", "lirc_device = /nonexistent/lirc5\n");
    RunResult r = run({"-t", "70"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't open LIRC device /nonexistent/lirc5: No such file or directory.\n");
    // Checked before the next run, which does send; a device that can't be opened must not make
    // the program fall back to the GPIO.
    EXPECT_FALSE(sent());

    // The file still names /nonexistent/lirc5, so status 0 and a transmission show that it was
    // passed over.
    r = run({"-t", "70"}, [] { setenv("IRBEAM_LIRC_DEVICE", "none", 1); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(sent());

    writeFile(root + "/irbeam.conf", "lirc_device = none\n");
    r = run({"-t", "70"}, [] { setenv("IRBEAM_LIRC_DEVICE", "/nonexistent/lirc6", 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't open LIRC device /nonexistent/lirc6: No such file or directory.\n");
}

}  // namespace
