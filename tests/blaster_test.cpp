// irbeam and irbeam-mqtt through the network blasters, against stand-ins:
// a Broadlink RM on UDP loopback (a Python program of its own, on Debian's
// python3-cryptography), and a Tasmota and a zigbee2mqtt on the test's
// broker, played here. Each stand-in reads what it is given back to marks
// and spaces, which are compared with the frame of the local path.
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <resolv.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_broker.h"
#include "mqtt_client.h"
#include "run_irbeam.h"
#include "settings_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Durations = std::vector<long>;

// The longest that a polling loop here goes on. Each loop ends as soon as its condition holds, so
// the full length is spent only when something fails.
constexpr auto PATIENCE = 30s;
constexpr double BROADLINK_TICK_US = 8192.0 / 269;
// Must agree with the unit_id that writeConfig() writes, or the tests would wait on topics the
// bridge does not use.
const std::string T = "irbeam/unit";

// stol skips blanks before a number, so "560, 1690" and "560,1690" read alike. A comma at the very
// end adds no item, but a blank item makes stol throw.
Durations numbersIn(const std::string& text) {
    Durations values;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stol(item));
    return values;
}

// The durations of an irbeam -V trace: the lines of numbers after its
// symbols.
Durations tracedDurations(const std::string& out) {
    Durations values;
    std::istringstream lines(out);
    bool after = false;
    const std::regex numbers("^[0-9]+(, [0-9]+)*,? ?$");
    for (std::string l; std::getline(lines, l);) {
        // From the first "hdir " line on, `after` stays true; lines of numbers before it are
        // passed over.
        if (l.rfind("hdir ", 0) == 0) after = true;
        if (!after || !std::regex_match(l, numbers)) continue;
        // Cuts a closing ", " off, so "9000, 4500, " becomes "9000, 4500". The blank item left
        // after the last comma would make stol throw.
        for (long v : numbersIn(l.back() == ' ' ? l.substr(0, l.size() - 2) : l))
            values.push_back(v);
    }
    return values;
}

// Marks and spaces alternate from a mark, so an even count ends in a space: {9000, 4500, 560,
// 1690} becomes {9000, 4500, 560}. An odd count is returned as it came.
Durations withoutTrailingSpace(Durations d) {
    if (d.size() % 2 == 0) d.pop_back();
    return d;
}

// Tasmota's IRsend text read back: "0,9000,4500,..." or the compact
// "0,+9000-4500+560C...", whose letters stand for the values first seen.
Durations tasmotaDurations(const std::string& text, bool& compact) {
    // Text that does not follow the format gives an empty list, which difference() then reports as
    // a wrong count. `compact` is written only once the "0," has been found, so callers preset it
    // to the value they do not expect.
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.substr(0, comma) != "0") return {};
    const std::string rest = text.substr(comma + 1);
    compact = rest.find_first_of("+-") != std::string::npos;
    if (!compact) return numbersIn(rest);
    Durations values, seen;
    for (size_t i = 0; i < rest.size();) {
        const char c = rest[i];
        // Marks sit at even places. A plus sign or a capital must fall on a mark, a minus sign or
        // a small letter on a space; anything else means the text is out of step.
        const bool mark = values.size() % 2 == 0;
        if (c == '+' || c == '-') {
            if ((c == '+') != mark) return {};
            size_t used = 0;
            // stol stops at the next sign or letter, and `used` says how many digits it took, so
            // that `i` can step over the sign and the number together.
            const long v = std::stol(rest.substr(i + 1), &used);
            // Each value written out takes the next letter, whether mark or space, up to the 26
            // there are. Values recalled by letter take none.
            if (seen.size() < 26) seen.push_back(v);
            values.push_back(v);
            i += 1 + used;
        } else if (std::isupper(static_cast<unsigned char>(c)) ||
                   std::islower(static_cast<unsigned char>(c))) {
            const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
            // Both cases index one table, so a value first seen as a mark can return as a space:
            // "+9000-4500+560cC" reads as 9000, 4500, 560, 560, 560.
            const size_t index = static_cast<size_t>(std::tolower(c) - 'a');
            if (upper != mark || index >= seen.size()) return {};
            values.push_back(seen[index]);
            ++i;
        } else {
            return {};
        }
    }
    return values;
}

// A Tuya code read back: base64, then blocks of literal bytes and copies
// from further back, then 16-bit little-endian microseconds.
Durations tuyaDurations(const std::string& code) {
    // Base64 text is longer than the bytes it stands for, so a buffer of the text's own size has
    // room for them.
    std::vector<uint8_t> packed(code.size());
    const int n = b64_pton(code.c_str(), packed.data(), packed.size());
    if (n < 0) return {};
    packed.resize(static_cast<size_t>(n));
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < packed.size();) {
        const uint8_t h = packed[i++];
        // Top three bits of zero announce literal bytes, and the low five hold their count less
        // one: 0x00 is followed by one byte, 0x1F by 32.
        if (h >> 5 == 0) {
            const size_t length = (h & 0x1Fu) + 1;
            if (i + length > packed.size()) return {};
            bytes.insert(bytes.end(), packed.begin() + static_cast<long>(i),
                         packed.begin() + static_cast<long>(i + length));
            i += length;
            continue;
        }
        // Otherwise the top three bits give a copy's length less two: 1 to 6 stand for 3 to 8
        // bytes. With 7, a further byte is added to 9, for 9 to 264. A code that breaks off here
        // makes at() throw.
        size_t length = (h >> 5) + 2u;
        if (h >> 5 == 7) length += packed.at(i++);
        // The header's low five bits are the high part of the distance and the next byte the low
        // part, for 1 to 8192. This byte comes after the extra length byte, so the two reads must
        // keep their order. For example 0x20 0x01 copies 3 bytes from 2 back.
        const size_t distance = ((h & 0x1Fu) << 8 | packed.at(i++)) + 1;
        if (distance > bytes.size()) return {};
        // Goes byte by byte because a copy may run into its own output: distance 2 and length 6
        // repeat the last two bytes three times. The list grows with each push, so the source
        // moves along with it.
        for (size_t k = 0; k < length; ++k) bytes.push_back(bytes[bytes.size() - distance]);
    }
    if (bytes.size() % 2 != 0) return {};
    Durations values;
    // Low byte first: 0x28 0x23 is 0x2328, or 9000 µs.
    for (size_t i = 0; i < bytes.size(); i += 2) values.push_back(bytes[i] | bytes[i + 1] << 8);
    return values;
}

// Where two lists differ by more than `tolerance`, or "".
std::string difference(const Durations& got, const Durations& want, double tolerance) {
    // Counts are compared first, so the loop below can index both lists. It reports the first
    // duration that is off; a difference equal to the tolerance still passes.
    if (got.size() != want.size())
        return std::to_string(got.size()) + " durations, not " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(static_cast<double>(got[i] - want[i])) > tolerance)
            return "duration " + std::to_string(i) + " is " + std::to_string(got[i]) + ", not " +
                   std::to_string(want[i]);
    return "";
}

std::string lastLine(const std::string& text) {
    // Newlines at the end are skipped, so "a\nb\n" gives "b". Text that is empty or all newlines
    // gives "".
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Finds only string values written with no blanks around the colon, and answers "?" for others.
// `key` goes into the pattern as it stands, so it must hold no characters special to a regex.
std::string jsonField(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "?";
    return m[1].str();
}

void stopChild(Child& child) {
    // A pid of -1 marks a child that was not started or has been stopped already. Passed to kill()
    // it would signal every process the test may signal, so this check must come first.
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    waitProgram(child);
    child.pid = -1;
}

// A device on MQTT played by the test: every message on `listen` is given to
// `answer`, on a thread of its own.
class MqttStandIn {
public:
    MqttStandIn(uint16_t port, std::string listen,
                std::function<void(MqttClient&, const Message&)> answer)
        : client(port),
          topic(std::move(listen)),
          respond(std::move(answer)),
          thread([this] { run(); }) {}
    // The flag has to be set before the join, or run() would not end. Joining here also keeps the
    // thread from using members that are about to be destroyed.
    ~MqttStandIn() {
        stopping = true;
        thread.join();
    }
    // Reads the client's own record from its start, not what run() has got to, so a message may be
    // listed before it is answered. The filter leaves out other topics.
    std::vector<std::string> received() {
        std::vector<std::string> payloads;
        for (const Message& m : client.since(0))
            if (m.topic == topic) payloads.push_back(m.payload);
        return payloads;
    }
    MqttClient client;

private:
    void run() {
        size_t from = 0;
        Message m;
        // Waiting 50 ms at a time lets the loop look at `stopping` between messages, which keeps
        // the destructor's join short.
        while (!stopping)
            if (client.waitFor(topic, m, from, {}, 50ms)) respond(client, m);
    }
    std::string topic;
    std::function<void(MqttClient&, const Message&)> respond;
    std::atomic<bool> stopping{false};
    // Declared last because members are made in order of declaration, and run() uses the client,
    // the topic, the answer and the flag from the moment the thread starts.
    std::thread thread;
};

// Holds the programs and clients a test may use and stops them afterwards. The broker is not
// started by SetUp(): the tests of the irbeam program alone against a Broadlink need none, and
// another sets broker options first.
class BlasterTest : public SettingsDirTest {
protected:
    void SetUp() override {
        SettingsDirTest::SetUp();
        mosquitto_lib_init();
        broker.program = MOSQUITTO;
        broker.dir = root;
        // Left empty, it names no emitter; localFrame() runs under it to get the frame without a
        // blaster.
        writeFile(root + "/local.conf", "");
    }
    void TearDown() override {
        // The programs and the client go before the broker they talk to, and the library is
        // cleaned up once `ha` is gone. Tests that started none of these pass through unharmed, as
        // the pids are -1 and `ha` is null.
        stopChild(bridge);
        stopChild(broadlink);
        ha.reset();
        broker.stop();
        mosquitto_lib_cleanup();
        SettingsDirTest::TearDown();
    }

    // The broker's port is read at the time of the call, so tests that need the broker start it
    // first.
    void writeConfig(const std::string& text) {
        writeFile(root + "/irbeam.conf",
                  "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker.port) +
                      "\nunit_id = unit\n" + text);
    }
    RunResult irbeam(const std::vector<std::string>& args) {
        return runProgram(ownProgram(IRBEAM_BIN), args);
    }
    // The durations that the local path sends for the files as they are.
    Durations localFrame() {
        // The settings come from the files, so this is called after the send under test, when they
        // hold what was asked for.
        std::vector<std::string> args = {"-V"};
        if (readFile(settingPath("power")) == "0\n") args = {"-V", "-p", "0"};
        const std::string conf = root + "/local.conf";
        const RunResult r = runProgram(ownProgram(IRBEAM_BIN), args,
                                       [conf] { setenv("IRBEAM_CONFIG", conf.c_str(), 1); });
        return tracedDurations(r.out);
    }

    // The Broadlink stand-in of `type` in `mode`; its port once it listens.
    uint16_t startBroadlink(const std::string& type, const std::string& mode) {
        stopChild(broadlink);
        const std::string portFile = root + "/broadlink.port";
        std::filesystem::remove(portFile);
        writeFile(broadlinkLog(), "");
        broadlink = startProgram({PYTHON3, STANDINS "/broadlink_rm.py"},
                                 {portFile, broadlinkLog(), type, mode});
        const auto until = Clock::now() + PATIENCE;
        while (!std::filesystem::exists(portFile) && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return static_cast<uint16_t>(std::stoi(readFile(portFile)));
    }
    std::string broadlinkLog() const { return root + "/broadlink.log"; }
    std::vector<std::string> broadlinkLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(broadlinkLog()));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // What the stand-in was last asked to send, in µs.
    Durations broadlinkSent() const {
        const std::vector<std::string> lines = broadlinkLines();
        // Searched from the end, for the latest send. With none logged the list is empty, and the
        // comparison fails on the count.
        for (auto l = lines.rbegin(); l != lines.rend(); ++l)
            if (l->rfind("send ", 0) == 0) return numbersIn(l->substr(5));
        return {};
    }
    std::string broadlinkConfig(uint16_t port) const {
        return "emitter = broadlink\nbroadlink_host = 127.0.0.1\nbroadlink_port = " +
               std::to_string(port) + "\n";
    }

    // The bridge, with Home Assistant's client, up to its first state.
    void startBridge() {
        // Home Assistant's client is there before the bridge starts, so that the first state is
        // not missed.
        ha = std::make_unique<MqttClient>(broker.port);
        bridge = startProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"});
        // readLog() must return with what is there, not block while the bridge runs on without
        // writing.
        fcntl(bridge.errFd, F_SETFL, O_NONBLOCK);
        Message m;
        // A failed ASSERT leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(ha->waitFor(T + "/state", m, seen)) << readLog();
    }
    // The next state whose last_send is not `before`.
    std::string nextLastSend(const std::string& before = "none") {
        Message m;
        if (!ha->waitFor(T + "/state", m, seen, [&](const Message& s) {
                return jsonField(s.payload, "last_send") != before;
            }))
            return "no state";
        return jsonField(m.payload, "last_send");
    }
    const std::string& readLog() {
        char buf[4096];
        ssize_t n;
        while ((n = read(bridge.errFd, buf, sizeof buf)) > 0) log.append(buf, size_t(n));
        return log;
    }

    MqttBroker broker;
    std::unique_ptr<MqttClient> ha;
    // Where the search for the next state on `ha` begins, shared by startBridge() and
    // nextLastSend().
    size_t seen = 0;
    Child bridge{-1, -1, -1};
    Child broadlink{-1, -1, -1};
    std::string log;
};

// --- Broadlink RM ------------------------------------------------------------

TEST_F(BlasterTest, ABroadlinkGetsTheLocalFrameInTheFramingOfItsType) {
    for (const std::string type : {"2737", "5f36"}) {
        SCOPED_TRACE(type);
        writeConfig(broadlinkConfig(startBroadlink(type, "ok")));
        const RunResult r = irbeam({"-V", "-t", "75", "-m", "c"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lastLine(r.out), "sent through Broadlink RM at 127.0.0.1");
        const std::vector<std::string> lines = broadlinkLines();
        // One line each for the hello, the auth and the send. ASSERT, because the lines are
        // indexed below.
        ASSERT_EQ(lines.size(), 3u) << readFile(broadlinkLog());
        EXPECT_EQ(lines[0], "hello");
        EXPECT_EQ(lines[1], "auth");
        EXPECT_EQ(
            difference(broadlinkSent(), withoutTrailingSpace(localFrame()), BROADLINK_TICK_US), "");
    }
}

TEST_F(BlasterTest, ABroadlinkThatLosesFailsOrRefusesIsToldApart) {
    const struct {
        std::string mode;
        int status;
        std::string err;
    } cases[] = {
        // Two datagrams lost: the hello's third try is answered.
        {"lose:2", 0, ""},
        {"error:-5", 1, "Broadlink RM at 127.0.0.1 answered error -5 (its storage is full)\n"},
        {"locked", 1,
         "Broadlink RM at 127.0.0.1 is locked: unlock it in the Broadlink app (the device's "
         "properties, \"Lock device\" off)\n"},
        {"silent", 1, "no answer from Broadlink RM at 127.0.0.1 after 3 tries\n"},
        {"badsum", 1,
         "no valid answer from Broadlink RM at 127.0.0.1 after 3 tries (a reply failed its "
         "checksum)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        writeConfig(broadlinkConfig(startBroadlink("5f36", c.mode)));
        const RunResult r = irbeam({"-t", "70"});
        EXPECT_EQ(r.status, c.status);
        // Compared whole, so the case that succeeds must also print nothing to stderr.
        EXPECT_EQ(r.err, c.err);
        // The settings hold what was asked for, sent or not, as for a local send.
        EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
    }
    EXPECT_EQ(broadlinkLines().size(), 3u) << "three tries of the hello, no more";
}

TEST_F(BlasterTest, TheBridgeSendsThroughABroadlinkWithoutHoldingItsLoop) {
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig(broadlinkConfig(startBroadlink("2737", "ok")));
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ha->publish(T + "/set/temperature", "74");
    EXPECT_EQ(nextLastSend(), "sent through Broadlink RM at 127.0.0.1") << readLog();
    EXPECT_EQ(difference(broadlinkSent(), withoutTrailingSpace(localFrame()), BROADLINK_TICK_US),
              "");

    // Home Assistant's own signal goes the same way, with the session kept.
    ha->publish(T + "/ir/send", R"({"timings":[9000,-4500,560,-1690,560,-40000]})");
    const auto until = Clock::now() + PATIENCE;
    while (broadlinkLines().size() < 4 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    // The minus signs are gone and so is the closing space of 40000, which leaves five durations.
    EXPECT_EQ(difference(broadlinkSent(), {9000, 4500, 560, 1690, 560}, BROADLINK_TICK_US), "");
    EXPECT_EQ(broadlinkLines().size(), 4u) << readFile(broadlinkLog());

    // A device that no longer answers: while the bridge waits for it, it
    // still answers Home Assistant at once; then the state says why.
    writeConfig(broadlinkConfig(startBroadlink("2737", "silent")));
    ha->publish(T + "/set/temperature", "76");
    // Gives the bridge time to take the command and begin waiting for the silent device before it
    // is asked something else.
    std::this_thread::sleep_for(500ms);
    // Counting from here keeps the configuration published at the bridge's start from passing for
    // the answer.
    size_t from = ha->count();
    const auto asked = Clock::now();
    ha->publish("homeassistant/status", "online");
    Message m;
    ASSERT_TRUE(ha->waitFor("homeassistant/device/unit/config", m, from));
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_EQ(nextLastSend("sent through Broadlink RM at 127.0.0.1"),
              "failed: no answer from Broadlink RM at 127.0.0.1 after 3 tries")
        << readLog();
}

// --- Tasmota -----------------------------------------------------------------

// A Tasmota that answers each IRsend with `answer` (none when empty).
std::unique_ptr<MqttStandIn> tasmota(uint16_t port, const std::string& answer) {
    return std::make_unique<MqttStandIn>(port, "cmnd/blaster/IRsend",
                                         [answer](MqttClient& c, const Message&) {
                                             if (!answer.empty())
                                                 c.publish("stat/blaster/RESULT", answer);
                                         });
}

TEST_F(BlasterTest, TasmotaGetsTheRawFormOrTheCompactOneAndItsAnswerDecides) {
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig("emitter = tasmota\ntasmota_topic = blaster\n");
    {
        auto device = tasmota(broker.port, R"({"IRSend":"Done"})");
        const RunResult r = irbeam({"-V", "-t", "68", "-m", "h"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lastLine(r.out), "sent through Tasmota blaster");
        const std::vector<std::string> got = device->received();
        ASSERT_EQ(got.size(), 1u);
        // Starts as the wrong value, so text that could not be read does not pass for the raw
        // form.
        bool compact = true;
        EXPECT_EQ(difference(tasmotaDurations(got[0], compact), localFrame(), 0), "");
        EXPECT_FALSE(compact) << "the raw form fits: " << got[0].size() << " bytes";
    }
    const struct {
        std::string answers;  // what the device says, in order
        bool retainedFirst;   // an old "Done" waits on the topic
        int status;
        std::string err;
    } cases[] = {
        {R"({"IRSend":"Invalid RawData"})", false, 1,
         "Tasmota blaster answered: Invalid RawData\n"},
        {"", true, 1, "no answer from Tasmota blaster\n"},
        {"", false, 1, "no answer from Tasmota blaster\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        MqttClient other(broker.port, nullptr, nullptr, false);
        // A retained message is given to whoever subscribes later, so irbeam meets an old "Done"
        // before it has sent anything. It must not take that for its answer.
        if (c.retainedFirst) other.publish("stat/blaster/RESULT", R"({"IRSend":"Done"})", true);
        auto device = tasmota(broker.port, c.answers);
        const auto start = Clock::now();
        const RunResult r = irbeam({"-t", "70"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.err.rfind("no answer", 0) == 0) {
            // With no answer the program has to wait at least 5 s before it gives up, even with
            // the old "Done" on the topic.
            EXPECT_GE(Clock::now() - start, 5s);
        }
        // An empty retained message removes the one kept by the broker, so the next case starts
        // without it.
        if (c.retainedFirst) other.publish("stat/blaster/RESULT", "", true);
    }
    // Another command's result comes first: it is no answer to this send.
    auto device = std::make_unique<MqttStandIn>(
        broker.port, "cmnd/blaster/IRsend", [](MqttClient& c, const Message&) {
            c.publish("stat/blaster/RESULT", R"({"POWER":"ON"})");
            std::this_thread::sleep_for(100ms);
            c.publish("stat/blaster/RESULT", R"({"IRSend":"Done"})");
        });
    EXPECT_EQ(irbeam({"-t", "71"}).status, 0);
}

TEST_F(BlasterTest, TheBridgeSendsThroughTasmotaInItsCompactFormWhereTheRawOneIsTooLong) {
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig("emitter = tasmota\ntasmota_topic = blaster\n");
    auto device = tasmota(broker.port, R"({"IRSend":"Done"})");
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ha->publish(T + "/set/mode", "cool");
    EXPECT_EQ(nextLastSend(), "sent through Tasmota blaster") << readLog();
    // 301 timings of 4 digits each: the raw form would pass 1200 bytes.
    std::string json = R"({"timings":[1013)";
    Durations want = {1013};
    // Each turn adds a space and a mark, for 1 + 2 * 150 = 301 durations. Only three different
    // values occur, so letters can stand for nearly all of them.
    for (int i = 0; i < 150; ++i) {
        json += i % 2 ? ",-1687,1013" : ",-2222,1013";
        want.push_back(i % 2 ? 1687 : 2222);
        want.push_back(1013);
    }
    ha->publish(T + "/ir/send", json + "]}");
    // Counts messages at the device, since last_send already holds the text that this send would
    // give.
    const auto until = Clock::now() + PATIENCE;
    while (device->received().size() < 2 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(device->received().size(), 2u) << readLog();
    bool compact = false;
    // Unlike the raw form, which must match exactly, the compact one may be up to 2 µs off in each
    // duration.
    EXPECT_EQ(difference(tasmotaDurations(device->received()[1], compact), want, 2.5), "");
    EXPECT_TRUE(compact);
    EXPECT_LE(device->received()[1].size() + std::string("cmnd/blaster/IRsend").size(), 1190u);

    // Too long for one packet in either form, and no long space to cut it
    // at: refused, nothing sent.
    std::string varied = R"({"timings":[1000)";
    // The values run from 1007 to 3100 and none repeats, so letters save nothing, and every space
    // is far below 20 ms.
    for (int i = 1; i <= 300; ++i) varied += (i % 2 ? ",-" : ",") + std::to_string(1000 + 7 * i);
    ha->publish(T + "/ir/send", varied + "]}");
    const auto refusedBy = Clock::now() + PATIENCE;
    while (readLog().find("refused " + T +
                          "/ir/send: the signal has no space of 20 ms or more "
                          "to cut it at within what Tasmota blaster takes at once") ==
               std::string::npos &&
           Clock::now() < refusedBy)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.find("within what Tasmota blaster takes at once"), std::string::npos) << log;
    EXPECT_EQ(device->received().size(), 2u);
}

// --- zigbee2mqtt -------------------------------------------------------------

TEST_F(BlasterTest, Zigbee2mqttIsHandedTheTuyaCodeAndTheBrokerIsAllThatAnswers) {
    // The broker lets nobody publish to the second blaster.
    broker.extra = "acl_file " + root + "/acl\n";
    // Everything under zigbee2mqtt/ may be read, but only the first blaster's topics may be
    // written, so a publish for "other" is what the broker turns down.
    writeFile(root + "/acl",
              "topic readwrite irbeam/#\ntopic readwrite homeassistant/#\n"
              "topic readwrite zigbee2mqtt/blaster/#\ntopic read zigbee2mqtt/#\n"
              "topic readwrite $SYS/#\n");
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig("emitter = zigbee2mqtt\nzigbee2mqtt_device = blaster\n");
    // Connected before irbeam runs, to be there when the message passes.
    MqttClient z2m(broker.port);
    RunResult r = irbeam({"-V", "-t", "77", "-m", "d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lastLine(r.out), "handed to zigbee2mqtt blaster");
    Message m;
    size_t from = 0;
    ASSERT_TRUE(z2m.waitFor("zigbee2mqtt/blaster/set", m, from));
    std::smatch code;
    // The whole payload has to match, so no other field may stand beside the code. `code` points
    // into m.payload, which must stay unchanged while it is used.
    ASSERT_TRUE(
        std::regex_match(m.payload, code, std::regex(R"re(\{"ir_code_to_send":"([^"]+)"\})re")))
        << m.payload;
    EXPECT_EQ(difference(tuyaDurations(code[1].str()), localFrame(), 0), "");

    writeConfig("emitter = zigbee2mqtt\nzigbee2mqtt_device = other\n");
    r = irbeam({"-t", "70"});
    EXPECT_EQ(r.status, 1);
    // Debian's mosquitto, with the tests' settings, drops the connection too.
    EXPECT_EQ(lastLine(r.err),
              "the broker refused the message for zigbee2mqtt other: Not authorized")
        << r.err;

    writeConfig("emitter = zigbee2mqtt\nzigbee2mqtt_device = blaster\n");
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ha->publish(T + "/set/power", "ON");
    EXPECT_EQ(nextLastSend(), "handed to zigbee2mqtt blaster") << readLog();
}

// --- The broker's name --------------------------------------------------------

TEST_F(BlasterTest, ABrokerNameWhoseLookupHangsHoldsNeitherTheLoopNorTheStop) {
    // Both the network and the mount namespace that unshare makes below need the privilege.
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    // In a network of its own whose only name server never answers.
    writeFile(root + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    writeFile(root + "/irbeam.conf", "mqtt_host = broker.irbeam.test\nunit_id = unit\n");
    std::string program;
    // Each word is quoted, since the command passes through sh -c and would otherwise be split at
    // blanks in a path.
    for (const std::string& word : ownProgram(IRBEAM_MQTT_BIN)) program += "'" + word + "' ";
    // A new network namespace starts with its loopback down, and the bind mount hides resolv.conf
    // only inside the new mount namespace. The braces put just the name server in the background.
    // With exec the bridge takes the shell's place, so the SIGTERM sent to bridge.pid reaches it
    // and not a shell.
    const std::string script =
        "ip link set lo up && mount --bind '" + root +
        "/resolv.conf' /etc/resolv.conf && { '" PYTHON3 "' '" STANDINS
        "/black_hole_dns.py' </dev/null >/dev/null 2>&1 & } && sleep 0.3 && exec " +
        program + "-c '" + root + "/irbeam.conf'";
    bridge = startProgram({"unshare", "-n", "-m", "sh", "-c", script}, {});
    fcntl(bridge.errFd, F_SETFL, O_NONBLOCK);
    // Covers the script's 0.3 s and the bridge's start, so that the stop comes while the lookup
    // hangs.
    std::this_thread::sleep_for(2s);
    const auto stopped = Clock::now();
    kill(bridge.pid, SIGTERM);
    const RunResult r = waitProgram(bridge);
    // Already waited for, so TearDown() must not signal this pid, which the system may have given
    // to another process.
    bridge.pid = -1;
    // Told at once, though the lookup still has most of its 30 s to go.
    EXPECT_LT(Clock::now() - stopped, 5s);
    // Being stopped in the middle of a lookup is an ordinary end: status 0, and no failed
    // connection reported.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot connect"), std::string::npos) << r.err;
}

}  // namespace
