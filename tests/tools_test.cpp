// irbeam-export and irbeam-decode through their real binaries: every export
// form read back into the frame that irbeam sends, codes worked out by hand,
// the SmartIR file, and what the decoder tolerates and reports.
#include <fcntl.h>
#include <resolv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "capture_readers.h"
#include "config_file.h"
#include "frame_decode.h"
#include "ir_timing.h"
#include "irbeam_binary.h"
#include "setting_table.h"
#include "state_frame.h"

namespace {

using Args = std::vector<std::string>;

Args joined(Args first, const Args& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The bytes after "frame: " in irbeam-decode's report.
std::string reportedFrame(const std::string& out) {
    const size_t at = out.find("\nframe: ");
    return at == std::string::npos ? "none in [" + out + "]" : out.substr(at + 8, 23);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string lineStarting(const std::string& out, const std::string& start) {
    const size_t at = out.find("\n" + start);
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

class Tools : public IrbeamBinaryTest {
protected:
    RunResult exportCode(const Args& args, const std::function<void()>& inChild = {}) {
        return runProgram(ownProgram(IRBEAM_EXPORT_BIN), args, inChild);
    }
    RunResult decodeFile(const Args& args, const std::function<void()>& inChild = {}) {
        return runProgram(ownProgram(IRBEAM_DECODE_BIN), args, inChild);
    }
    RunResult decode(const std::string& capture) {
        writeFile(capturePath(), capture);
        return decodeFile({capturePath()});
    }
    // What irbeam itself sends for the settings, each from its default.
    std::string irbeamFrame(const Args& args) {
        writeSettings(defaultFiles());
        return hexFrame(tracedFrame(run(joined({"-V"}, args), withoutTransmitter).out));
    }
    std::string capturePath() const { return root + "/capture.txt"; }
    void configure(const std::string& text) {
        std::filesystem::remove(root + "/irbeam.conf");
        if (!text.empty()) writeFile(root + "/irbeam.conf", text);
    }
};

struct RoundTrip {
    const char* config;
    Args args;
};

const RoundTrip roundTrips[] = {
    {"", {}},
    {"", {"-p", "0"}},
    {"", {"-m", "h", "-t", "68"}},
    {"", {"-m", "d", "-v", "2", "-h", "6", "-d", "1", "-H", "1",
          "-a", "1", "-D", "3", "-s", "1", "-l", "0", "-u", "C"}},
    {"", {"-m", "a", "-t", "80", "-v", "0"}},
    {"", {"-m", "f", "-u", "C", "-t", "90", "-T", "1"}},
    {"setpoint = exact\n", {"-t", "72"}},  // the half-step bit
    {"setpoint = exact\n", {"-t", "75", "-u", "C", "-h", "3"}},
};

TEST_F(Tools, EveryFormatReadsBackAsTheFrameIrbeamSends) {
    for (const RoundTrip& c : roundTrips) {
        configure(c.config);
        const std::string sent = irbeamFrame(c.args);
        SCOPED_TRACE(std::string(c.config) + testing::PrintToString(c.args) + " -> " + sent);
        ASSERT_NE(sent, "00 00 00 00 00 00 00 00");
        for (const char* format : {"raw", "mode2", "pronto", "broadlink"}) {
            SCOPED_TRACE(format);
            const RunResult e = exportCode(joined({"-f", format}, c.args));
            ASSERT_EQ(e.status, 0) << e.err;
            EXPECT_EQ(e.err, "");
            const RunResult d = decode(e.out);
            EXPECT_EQ(d.status, 0) << d.out << d.err;
            EXPECT_EQ(reportedFrame(d.out), sent);
        }
        // The report's options, given back to irbeam-export, make the same frame.
        const std::string options =
            lineStarting(decode(exportCode(c.args).out).out, "irbeam-export options: ");
        std::istringstream words(options.substr(std::strlen("irbeam-export options: ")));
        Args again;
        for (std::string w; words >> w;) again.push_back(w);
        EXPECT_EQ(reportedFrame(decode(exportCode(again).out).out), sent) << options;
    }
}

// The default frame, 49 09 20 58 | 01 01 00 40, bit by bit (least
// significant first) in Broadlink units of 2^-15 s: 9600 us is 315 (00 01 3B),
// 4700 is 154 (9A), a bit mark 24 (18), a zero space 17 (11), a one space 56
// (38), the gap 690 (00 02 B2), the end space 1390 (00 05 6E).
const uint8_t defaultBroadlink[] = {
    0x26, 0x00, 0x96, 0x00,  // infrared, no repeat, 150 bytes follow
    0x00, 0x01, 0x3B, 0x9A,  // header
    0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18,
    0x11,  // 49
    0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18,
    0x11,  // 09
    0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18, 0x11, 0x18,
    0x11,  // 20
    0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18, 0x38, 0x18, 0x11, 0x18, 0x38, 0x18,
    0x11,                                // 58
    0x18, 0x11, 0x18, 0x38, 0x18, 0x11,  // connector 010
    0x18, 0x00, 0x02, 0xB2,              // gap
    0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18,
    0x11,  // 01
    0x18, 0x38, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18,
    0x11,  // 01
    0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18,
    0x11,  // 00
    0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x11, 0x18, 0x38, 0x18,
    0x11,                          // 40
    0x18, 0x00, 0x05, 0x6E, 0x18,  // end: mark, long space, last mark
    0x00, 0x0D, 0x05,              // the trailer in place of the final space
};

// In carrier periods of 109 × 0.241246 us = 26.2958 us: 9600 us is 365
// (016D), 4700 is 179 (00B3), a mark 27 (001B), a zero space 20 (0014), a
// one space 65 (0041), the gap 799 (031F), the end space 1610 (064A).
const char defaultPronto[] =
    "0000 006D 0047 0000 016D 00B3"
    " 001B 0041 001B 0014 001B 0014 001B 0041 001B 0014 001B 0014 001B 0041 001B 0014"  // 49
    " 001B 0041 001B 0014 001B 0014 001B 0041 001B 0014 001B 0014 001B 0014 001B 0014"  // 09
    " 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0041 001B 0014 001B 0014"  // 20
    " 001B 0014 001B 0014 001B 0014 001B 0041 001B 0041 001B 0014 001B 0041 001B 0014"  // 58
    " 001B 0014 001B 0041 001B 0014 001B 031F"                                          // 010, gap
    " 001B 0041 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014"  // 01
    " 001B 0041 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014"  // 01
    " 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014"  // 00
    " 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0014 001B 0041 001B 0014"  // 40
    " 001B 064A 001B 0014\n";                                                           // end

TEST_F(Tools, CodesOfTheDefaultFrameAsWorkedOutByHand) {
    const RunResult broadlink = exportCode({"-f", "broadlink"});
    ASSERT_EQ(broadlink.status, 0);
    ASSERT_EQ(broadlink.out.back(), '\n');
    uint8_t bytes[512];
    const int n = b64_pton(broadlink.out.c_str(), bytes, sizeof bytes);
    ASSERT_GT(n, 0) << broadlink.out;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n),
              std::vector<uint8_t>(defaultBroadlink, defaultBroadlink + sizeof defaultBroadlink));

    EXPECT_EQ(exportCode({"-f", "pronto"}).out, defaultPronto);

    // ir-ctl's two text forms end with the last mark: the trailing space goes.
    const std::string raw = exportCode({"-f", "raw"}).out;
    EXPECT_EQ(raw.rfind("+9600 -4700 +720 -1700 +720 -530 +720 -530 +720 -1700 ", 0), 0u) << raw;
    EXPECT_TRUE(endsWith(raw, " -530 +720 -42340 +720\n")) << raw;
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 1);
    EXPECT_EQ(exportCode({}).out, raw);  // raw is the default
    const std::string mode2 = exportCode({"-f", "mode2"}).out;
    EXPECT_EQ(mode2.rfind("carrier 38000\npulse 9600\nspace 4700\npulse 720\nspace 1700\n", 0), 0u);
    EXPECT_TRUE(endsWith(mode2, "\nspace 530\npulse 720\nspace 42340\npulse 720\n")) << mode2;
}

// The frame that irbeam sends for a mode letter, a fan speed and a °F.
std::string expectedFrame(int32_t* setting, char mode, uint8_t fan, int32_t tempF, int32_t power,
                          SetpointRule rule) {
    setting[S_MODE] = mode;
    setting[S_TEMPF] = tempF;
    char symbols[GREE_SYMBOLS + 1];
    encodeState(setting, power, fan, setPointOf(setting, rule), symbols);
    Frame frame{};
    EXPECT_EQ(decodeSymbols(symbols, frame), "");
    return hexFrame(frame);
}

// Checks the file's fixed keys with Python's json module and prints one line
// per code: "off CODE" or "MODE FAN TEMPERATURE CODE".
const char flattenSmartir[] = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d["manufacturer"] == "Gree" and d["supportedController"] == "Broadlink"
assert d["commandsEncoding"] == "Base64" and d["precision"] == 1
assert d["operationModes"] == ["cool", "heat", "dry", "fan_only", "auto"]
assert d["fanModes"] == ["auto", "low", "mid", "high"]
assert isinstance(d["supportedModels"], list) and d["supportedModels"]
print(d["temperatureUnit"], d["minTemperature"], d["maxTemperature"])
c = d["commands"]
assert set(c) == {"off"} | set(d["operationModes"])
print("off", c["off"])
for mode in d["operationModes"]:
    assert list(c[mode]) == d["fanModes"]
    for fan in d["fanModes"]:
        for temp, code in c[mode][fan].items():
            print(mode, fan, temp, code)
)";

TEST_F(Tools, SmartirFileHoldsTheFrameOfEveryKey) {
    const struct {
        const char* config;
        Args args;
        const char* unit;
        int lowest, highest;
    } cases[] = {
        {"", {}, "C", 16, 30},
        {"setpoint = exact\n", {}, "F", 61, 86},  // the unit in Fahrenheit is the default
        {"setpoint = exact\n", {"-u", "C", "-v", "4", "-l", "0"}, "C", 16, 30},
        {"", {"-u", "F", "-t", "86"}, "C", 16, 30},  // truncation cannot reach every °F
    };
    const std::string modeLetters = "chdfa";
    const Args modeNames = {"cool", "heat", "dry", "fan_only", "auto"};
    const Args fanNames = {"auto", "low", "mid", "high"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + testing::PrintToString(c.args));
        configure(c.config);
        const RunResult e = exportCode(joined({"-f", "smartir"}, c.args));
        ASSERT_EQ(e.status, 0) << e.err;
        writeFile(root + "/gree.json", e.out);
        const RunResult flat = runProgram({PYTHON3, "-c", flattenSmartir}, {root + "/gree.json"});
        ASSERT_EQ(flat.status, 0) << flat.err;

        // The settings from the options, as the tool takes them.
        int32_t setting[SETTING_COUNT];
        defaultSettings(setting);
        for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
            const SettingRow* row = settingOfLetter(c.args[i][1]);
            ASSERT_NE(row, nullptr);
            settingValue(row->rule, c.args[i + 1].c_str(), setting[row - settingTable]);
        }
        const SetpointRule rule = c.config[0] ? SETPOINT_EXACT : SETPOINT_TRUNCATE;
        const bool inFahrenheit = std::string(c.unit) == "F";

        std::istringstream lines(flat.out);
        std::string unit;
        int lowest = 0, highest = 0;
        lines >> unit >> lowest >> highest;
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
        std::string off, offCode;
        lines >> off >> offCode;
        EXPECT_EQ(off, "off");
        EXPECT_EQ(frameOfCapture(offCode),
                  expectedFrame(setting, static_cast<char>(setting[S_MODE]), 0, setting[S_TEMPF], 0,
                                rule));
        std::map<std::string, int> keysSeen;  // "mode fan" -> temperatures
        for (std::string mode, fan, temp, code; lines >> mode >> fan >> temp >> code;) {
            const size_t m = static_cast<size_t>(
                std::find(modeNames.begin(), modeNames.end(), mode) - modeNames.begin());
            const auto speed = static_cast<uint8_t>(
                std::find(fanNames.begin(), fanNames.end(), fan) - fanNames.begin());
            ASSERT_LT(m, modeNames.size());
            ASSERT_LT(speed, fanNames.size());
            ++keysSeen[mode + " " + fan];
            const std::string got = frameOfCapture(code);
            // A °C key stands for the lowest °F that irbeam sends as that °C.
            auto tempFOf = [&](int key) { return inFahrenheit ? key : (key * 9 + 4) / 5 + 32; };
            if (temp == "-") {
                EXPECT_EQ(mode, "auto");  // the one mode that sends no temperature
                for (int key = c.lowest; key <= c.highest; ++key)
                    EXPECT_EQ(got,
                              expectedFrame(setting, modeLetters[m], speed, tempFOf(key), 1, rule))
                        << mode << " " << fan << " " << key;
            } else {
                EXPECT_EQ(got, expectedFrame(setting, modeLetters[m], speed,
                                             tempFOf(std::stoi(temp)), 1, rule))
                    << mode << " " << fan << " " << temp;
            }
        }
        ASSERT_EQ(keysSeen.size(), 20u);
        for (const auto& [key, temperatures] : keysSeen)
            EXPECT_EQ(temperatures, key.rfind("auto ", 0) == 0 ? 1 : c.highest - c.lowest + 1)
                << key;
    }
}

// The default frame's durations as irbeam sends them.
std::vector<int> defaultDurations() {
    int32_t setting[SETTING_COUNT];
    defaultSettings(setting);
    int32_t durations[GREE_DURATIONS];
    const int count =
        encodeDurations(setting, 1, 0, setPointOf(setting, SETPOINT_TRUNCATE), durations);
    return std::vector<int>(durations, durations + count);
}

std::string irCtlText(const std::vector<int>& d) {
    std::string text;
    for (size_t i = 0; i < d.size(); ++i)
        text += (i % 2 ? "-" : "+") + std::to_string(d[i]) + (i % 8 == 7 ? "\n" : " ");
    return text;
}

TEST(FrameFinder, ToleratesWhatRealReceiversDoButNoMore) {
    const std::vector<int> nominal = defaultDurations();
    const struct {
        const char* what;
        double scale;
        int markLag;  // added to marks, taken from spaces
        bool found;
    } cases[] = {
        {"nominal", 1.0, 0, true},
        {"0.8 of nominal", 0.8, 0, true},
        {"1.2 of nominal", 1.2, 0, true},
        {"a receiver's lag", 1.0, 100, true},
        {"0.7 of nominal", 0.7, 0, false},
        {"1.3 of nominal", 1.3, 0, false},
        {"a lag of 200 us", 1.0, 200, false},
    };
    for (const auto& c : cases) {
        std::vector<int> d;
        for (size_t i = 0; i < nominal.size(); ++i)
            d.push_back(static_cast<int>(nominal[i] * c.scale) + (i % 2 ? -c.markLag : c.markLag));
        const std::string got = frameOfCapture(irCtlText(d));
        if (c.found)
            EXPECT_EQ(got, "49 09 20 58 01 01 00 40") << c.what;
        else
            EXPECT_EQ(got.rfind("bad frame", 0), 0u) << c.what << ": " << got;
    }
}

TEST(CaptureReaders, ACaptureBeyondTheBufferKeepsItsFirstDurationsAsTheyWere) {
    std::string text = irCtlText(defaultDurations());
    for (int i = 0; i < CAPTURE_CAPACITY; ++i) text += " +500 -400";
    const auto capture = std::make_unique<Capture>();
    ASSERT_EQ(readCapture(text.c_str(), *capture), CAPTURE_IR_CTL);
    EXPECT_TRUE(capture->truncated);
    ASSERT_EQ(capture->count, CAPTURE_CAPACITY);
    EXPECT_EQ(capture->durations[CAPTURE_CAPACITY - 2], 500);
    EXPECT_EQ(capture->durations[CAPTURE_CAPACITY - 1], 400);
    EXPECT_EQ(frameOfCapture(text), "49 09 20 58 01 01 00 40");
}

TEST_F(Tools, DecoderSaysWhereAFrameBreaksOffAndWhenItsCheckIsWrong) {
    const std::vector<int> nominal = defaultDurations();
    const struct {
        const char* what;
        int index;  // the duration changed, or the number kept when value is 0
        int value;
        int status;
        const char* says;
    } cases[] = {
        // Bit 10's space, between a zero's and a one's.
        {"a corrupted bit", 23, 1100, 1,
         "no frame: duration 23, a space of 1100 us, is not a zero or one space (after bit 10 "
         "of 67)\n"},
        {"a cut capture", 40, 0, 1,
         "no frame: the capture ends after bit 19 of 67, where a bit mark was due\n"},
        // ir-ctl -r -1 (version 1.22) ends at the first long space.
        {"a capture of the first half", 73, 0, 1,
         "no frame: the capture ends after bit 35 of 67, where the gap between the halves was "
         "due (ir-ctl -r -1 stops there: capture without -1)\n"},
        {"no header", 0, 3000, 1,
         "no frame: no header mark (9600 us) followed by a header space (4700 us), each within "
         "25 %\n"},
        // Bit 4 of the last byte: a one where the check nibble had a zero.
        {"a wrong check nibble", 131, 1700, 1,
         "check nibble: 5, wrong by model 3's rule (it gives 4)"},
        {"a gap too short", 73, 12000, 1,
         "no frame: duration 73, a space of 12000 us, is not the gap between the halves (after "
         "bit 35 of 67)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> d = nominal;
        if (c.value == 0)
            d.resize(static_cast<size_t>(c.index));
        else
            d[static_cast<size_t>(c.index)] = c.value;
        const RunResult r = decode(irCtlText(d));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

TEST_F(Tools, DecoderReadsEveryCaptureForm) {
    const std::vector<int> d = defaultDurations();
    // As ir-ctl -r and mode2 print them: idle time first, a timeout last,
    // comments, any number of durations on a line.
    std::string mode2 = "space 16777215\n";
    for (size_t i = 0; i + 1 < d.size(); ++i)
        mode2 += (i % 2 ? "space " : "pulse ") + std::to_string(d[i]) + "\n";
    mode2 += "timeout 125000\n";
    // A learned code, padded with zero bytes to whole 16-byte blocks (here
    // 22, not a whole number of long durations), which its length counts.
    uint8_t packet[1024];
    const int size = b64_pton(exportCode({"-f", "broadlink"}).out.c_str(), packet, sizeof packet);
    ASSERT_GT(size, 4);
    int padded = size;
    while (padded < (size / 16 + 2) * 16) packet[padded++] = 0;
    packet[2] = static_cast<uint8_t>((padded - 4) & 0xFF);
    packet[3] = static_cast<uint8_t>((padded - 4) >> 8);
    char learned[2048];
    ASSERT_GT(b64_ntop(packet, static_cast<size_t>(padded), learned, sizeof learned), 0);
    const RunResult sim = run({"-t", "70"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const struct {
        const char* what;
        std::string text;
        const char* frame;
        const char* form;
    } cases[] = {
        {"ir-ctl -r", "-20000 " + irCtlText(d) + "# timeout 125000\n", "49 09 20 58 01 01 00 40",
         "ir-ctl text"},
        {"mode2 lines", mode2, "49 09 20 58 01 01 00 40", "ir-ctl text"},
        {"Broadlink with b64:", "b64:" + exportCode({"-f", "broadlink", "-m", "h"}).out,
         "4C 09 20 58 01 01 00 70", "Broadlink code"},
        {"a learned Broadlink code", learned, "49 09 20 58 01 01 00 40", "Broadlink code"},
        {"Pronto", defaultPronto, "49 09 20 58 01 01 00 40", "Pronto hex"},
        {"the simulated pin", readFile(vcdPath()), "49 05 20 58 01 01 00 00", "value change dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = decode(c.text);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(reportedFrame(r.out), c.frame);
        EXPECT_EQ(r.out.rfind(std::string("capture: ") + c.form, 0), 0u) << r.out;
    }
    // Standard input, with or without "-".
    for (const Args& args : {Args{}, Args{"-"}}) {
        const std::string path = capturePath();
        const RunResult r = decodeFile(args, [&path] {
            const int fd = open(path.c_str(), O_RDONLY);
            dup2(fd, 0);
        });
        EXPECT_EQ(reportedFrame(r.out), "49 05 20 58 01 01 00 00") << r.err;
    }
}

TEST_F(Tools, DecoderRefusesInputInNoKnownForm) {
    const struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"empty", "", "the input is empty"},
        {"prose", "hello there\n", "not in any known form"},
        {"a bad duration", "+9600 -47x0\n", "line 1: `-47x0' is no duration"},
        {"Pronto short of words", "0000 006D 0002 0000 016D 00B3\n", "announces 2 burst pairs"},
        {"an RF Broadlink code", "sgAEAAECAw==", "not infrared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = decode(c.text);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    for (const Args& args : {Args{"a", "b"}, Args{"-x"}, Args{root + "/missing"}}) {
        const RunResult r = decodeFile(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Tools, ExportUsageErrors) {
    const Args cases[] = {{"-f", "json"}, {"-F", "4"}, {"-F", "12"}, {"-F", ""}, {"-x", "1"},
                          {"-t"},         {"stray"},   {"-"},        {"--help"}};
    for (const Args& args : cases) {
        const RunResult r = exportCode(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: irbeam-export ", 0), 0u);
    }
}

TEST_F(Tools, ExportDependsOnItsArgumentsAndTheConfigurationOnly) {
    // No settings directory: none is made. A full one: not read.
    std::filesystem::remove_all(dir);
    const RunResult plain = exportCode({"-f", "pronto"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
    std::filesystem::create_directory(dir);
    writeSettings(defaultFiles());
    writeSetting("mode", "h\n");
    writeSetting("tempf", "61\n");
    EXPECT_EQ(exportCode({"-f", "pronto"}).out, plain.out);
    EXPECT_EQ(settingFiles().at("mode"), "h\n");

    // The fan speed, which irbeam's command line cannot give.
    const RunResult fan = decode(exportCode({"-F", "2"}).out);
    EXPECT_EQ(reportedFrame(fan.out), "69 09 20 58 01 01 00 40");
    EXPECT_NE(fan.out.find("\nfan: 2 "), std::string::npos);

    configure("setpoint = sometimes\n");
    const RunResult bad = exportCode({});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("irbeam.conf:1: ", 0), 0u) << bad.err;
}

TEST_F(Tools, AnExportThatCannotBeWrittenFails) {
    const RunResult r = exportCode({"-f", "smartir"}, [] {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "irbeam-export: can't write the output: No space left on device.\n");

    // A reader that has gone, as `irbeam-export | head -c 10` leaves it.
    const RunResult closed = exportCode({"-f", "smartir"}, [] {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        close(ends[0]);
        dup2(ends[1], 1);
    });
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "irbeam-export: can't write the output: Broken pipe.\n");
}

TEST_F(Tools, AReportThatCannotBeWrittenJudgesNothing) {
    writeFile(capturePath(), exportCode({}).out);
    const RunResult r = decodeFile({capturePath()}, [] {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "irbeam-decode: can't write the report: No space left on device.\n");

    // Nor does a configuration it cannot take: 1 would say "no frame".
    configure("setpoint = sometimes\n");
    const RunResult bad = decodeFile({capturePath()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("irbeam.conf:1: setpoint must be", 0), 0u) << bad.err;
}

// A unit's own remote keeps the mode bits in a power-off frame: cool, fan 1,
// swing, switched off, reads 51 09 ...
TEST_F(Tools, AnOffFrameReportsTheModeItsBitsCarry) {
    GreeCodes codes = {};
    codes.modeBits = 1;
    codes.fanBits = 0x10;
    codes.vdirCode = 1;
    codes.tempCode = 9;
    codes.light = 1;
    uint8_t frame[GREE_FRAME_BYTES];
    greeFrameOf(codes, IRBEAM_MODEL, frame);
    char symbols[GREE_SYMBOLS + 1];
    greeSymbolsOf(frame, symbols);
    int32_t durations[GREE_DURATIONS];
    const int count = symbolDurations(symbols, durations, GREE_DURATIONS);
    const RunResult r = decode(irCtlText(std::vector<int>(durations, durations + count)));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(reportedFrame(r.out), "51 09 20 50 01 00 00 40");
    EXPECT_NE(r.out.find("\npower: 0 (off)\nmode: c (cool)\ntemperature: 25 °C"), std::string::npos)
        << r.out;
    EXPECT_EQ(lineStarting(r.out, "irbeam-export options: ")
                  .rfind("irbeam-export options: -p 0 -m c -t 77 ", 0),
              0u)
        << r.out;
}

// Found by fuzzing: the finder reads the connector between the halves as
// three bits, and only the decoder's check of their value tells a frame from
// a capture of something else.
TEST_F(Tools, AConnectorOtherThan010IsNoFrame) {
    std::vector<int> d = defaultDurations();
    // Durations 67 and 71 are the spaces of the connector's 0 bits.
    ASSERT_EQ(d[67], 530);
    ASSERT_EQ(d[71], 530);
    d[67] = d[71] = 1700;
    const RunResult r = decode(irCtlText(d));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nno frame: no 010W at 34 in Hh"), std::string::npos) << r.out;
}

// Found by fuzzing: a Pronto code without a burst, or with bursts of no
// length, holds no signal, as the other forms say of theirs.
TEST(CaptureReaders, APulselessProntoCodeIsNoCapture) {
    for (const char* text : {"0000 006D 0000 0000", "0000 046D 0001 0000 0000 0000"}) {
        SCOPED_TRACE(text);
        const auto capture = std::make_unique<Capture>();
        EXPECT_EQ(readCapture(text, *capture), CAPTURE_UNKNOWN);
        EXPECT_STREQ(capture->error, "the Pronto code holds no pulse");
    }
}

// Times and timescales that do not fit in 64 bits are refused, never wrapped.
TEST(CaptureReaders, ADumpBeyondReachIsRefusedWithAMessage) {
    const std::string head =
        "$timescale 10 ns $end\n$var wire 1 ! gpio27 $end\n$enddefinitions $end\n";
    const struct {
        std::string text;
        const char* error;  // null: read
    } cases[] = {
        {head + "#0\n1!\n#2000\n0!\n#100000\n", nullptr},
        {head + "#0\n1!\n#922337203685477580\n0!\n", "line 6: a time beyond reach"},
        {head + "#0\n1!\n#99999999999999999999\n0!\n",
         "line 6: `#99999999999999999999' is no time"},
        {"$timescale 18446744073709551617 us $end\n#0\n1!\n",
         "line 1: a timescale other than 1, 10 or 100 s, ms, us or ns"},
        {"$timescale 1000 us $end\n#0\n1!\n",
         "line 1: a timescale other than 1, 10 or 100 s, ms, us or ns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto capture = std::make_unique<Capture>();
        const CaptureForm form = readCapture(c.text.c_str(), *capture);
        if (c.error == nullptr) {
            EXPECT_EQ(form, CAPTURE_VCD) << capture->error;
        } else {
            EXPECT_EQ(form, CAPTURE_UNKNOWN);
            EXPECT_STREQ(capture->error, c.error);
        }
    }
}

}  // namespace

namespace {

// Whatever a stranger hands irbeam-decode, it reads at most its cap (16 MiB,
// 65536 durations), in bounded memory and without hanging (a run that hangs
// is killed), and says why it stopped.
class HugeInput : public Tools {};

// The most memory any decoder run of this test held: far below what it was
// given, natively; an emulator or the sanitizers add their own.
long largestChildKiB() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

#if defined(IRBEAM_UNDER_EMULATOR) || defined(__SANITIZE_ADDRESS__)
constexpr long MOST_KIB = 1024 * 1024;
#else
constexpr long MOST_KIB = 40 * 1024;
#endif

TEST_F(HugeInput, AFileBeyondTheCapIsRefusedUnread) {
    const std::string path = root + "/huge.txt";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, '+');
        for (int i = 0; i < 100; ++i) out << block;  // 100 MiB
    }
    const RunResult r = decodeFile({path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "irbeam-decode: the input is longer than 16 MiB.\n");
    EXPECT_LT(largestChildKiB(), MOST_KIB);
}

TEST_F(HugeInput, OneLongLineIsReadUpToTheDurationCap) {
    std::string line = irCtlText(defaultDurations());
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (line.size() < 10 * 1000 * 1000) line += "+500 -400 ";
    writeFile(capturePath(), line);
    const RunResult r = decodeFile({capturePath()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("capture: ir-ctl text, 65536 durations (the rest beyond them not read)\n", 0),
        0u)
        << r.out.substr(0, 200);
    EXPECT_EQ(reportedFrame(r.out), "49 09 20 58 01 01 00 40");
}

TEST_F(HugeInput, BinaryNoiseIsInNoKnownForm) {
    std::string noise(1 << 20, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    writeFile(capturePath(), noise);
    RunResult r = decodeFile({capturePath()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "irbeam-decode: the input is not text.\n");

    for (char& c : noise)
        if (c == '\0') c = 'x';
    writeFile(capturePath(), noise);
    r = decodeFile({capturePath()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("irbeam-decode: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(HugeInput, EndlessStandardInputStopsAtTheCap) {
    for (const char* endless : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(endless);
        const RunResult r = decodeFile({}, [endless] {
            const int fd = open(endless, O_RDONLY);
            dup2(fd, 0);
        });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "irbeam-decode: the input is longer than 16 MiB.\n");
    }
    EXPECT_LT(largestChildKiB(), MOST_KIB);
}

}  // namespace
