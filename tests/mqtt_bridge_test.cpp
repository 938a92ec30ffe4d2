// irbeam-mqtt against a real broker (Debian's mosquitto, started per test on
// a free loopback port), the test playing Home Assistant with its own
// client. Every frame is read back from the simulated pin's waveform and
// compared with the frame that irbeam sends from the same files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_state.h"
#include "capture_readers.h"
#include "frame_decode.h"
#include "ir_queue.h"
#include "mqtt_broker.h"
#include "mqtt_client.h"
#include "run_irbeam.h"
#include "settings_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string T = "irbeam/unit";

// How long a test waits for what must come: far more than any machine takes,
// and waited in full only when it never comes.
constexpr auto PATIENCE = 30s;

// The connection of a (stopped) bridge to the broker, taken over with
// pidfd_getfd: its one TCP socket, or -1 when it holds none or several, so
// that no other socket's bytes can pass for the broker's.
int brokerConnectionOf(int pid) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return -1;
    int found = -1, count = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind("socket:[", 0) != 0) continue;
        const int theirs = std::atoi(entry.path().filename().c_str());
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, theirs, 0));
        if (fd < 0) continue;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        int type = 0;
        socklen_t typeSize = sizeof type;
        const bool tcp = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                         address.ss_family == AF_INET &&
                         getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 &&
                         type == SOCK_STREAM;
        if (tcp && ++count == 1)
            found = fd;
        else
            close(fd);
    }
    close(process);
    if (count == 1) return found;
    if (found >= 0) close(found);
    return -1;
}

// Bytes that have reached the socket and that its process has not read.
long unreadBytes(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

// With the bridge stopped: publishes, and waits until the broker has passed
// `bytes` more on into the bridge's connection. Says what went wrong, or "".
std::string passedOnWhileStopped(int pid, const std::function<void()>& publish, long bytes) {
    const int fd = brokerConnectionOf(pid);
    if (fd < 0) return "the bridge holds no single connection to the broker";
    const long start = unreadBytes(fd);
    publish();
    const auto until = Clock::now() + PATIENCE;
    while (unreadBytes(fd) - start < bytes && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    const long received = unreadBytes(fd) - start;
    close(fd);
    if (received >= bytes) return "";
    return "the broker passed " + std::to_string(received) + " bytes on, not " +
           std::to_string(bytes);
}

// A PUBLISH packet at QoS 1 as the broker passes it on: the fixed header
// with the remaining length's bytes, the topic's length, the topic, the
// packet id, the payload.
// A QoS 1 PUBLISH to the bridge, in MQTT 5: the properties' length (none) too.
long publishPacketBytes(const std::string& topic, const std::string& payload) {
    const size_t remaining = 2 + topic.size() + 2 + 1 + payload.size();
    const size_t lengthBytes = remaining < 128 ? 1 : remaining < 16384 ? 2 : 3;
    return static_cast<long>(1 + lengthBytes + remaining);
}

void stopChild(Child& child, int signal = SIGTERM) {
    if (child.pid <= 0) return;
    kill(child.pid, signal);
    waitProgram(child);
    child.pid = -1;
}

// The tests' broker, started or the test ends there.
struct Broker : MqttBroker {
    Broker() { program = MOSQUITTO; }
    void start() { ASSERT_TRUE(MqttBroker::start(PATIENCE)) << "mosquitto did not start"; }
};

using Client = MqttClient;

std::string jsonField(const std::string& json, const std::string& key) {
    std::smatch m;
    const std::regex pattern("\"" + key + "\":(\"([^\"]*)\"|[-0-9.]+)");
    if (!std::regex_search(json, m, pattern)) return "?";
    return m[2].matched ? m[2].str() : m[1].str();
}

class MqttBridgeTest : public SettingsDirTest {
protected:
    void SetUp() override {
        SettingsDirTest::SetUp();
        mosquitto_lib_init();
        broker.dir = root;
        vcd = root + "/wave.vcd";
    }
    void TearDown() override {
        stopChild(bridge);
        client.reset();
        broker.stop();
        mosquitto_lib_cleanup();
        SettingsDirTest::TearDown();
    }

    void writeConfig(const std::string& extra = "", uint16_t port = 0) {
        writeFile(root + "/irbeam.conf", "mqtt_host = 127.0.0.1\nmqtt_port = " +
                                             std::to_string(port ? port : broker.port) +
                                             "\nunit_id = unit\n" + extra);
    }
    void startBridge(const std::function<void()>& inChild = {}) {
        log.clear();
        bridge = startProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"},
                              [this, inChild] {
                                  setenv("IRBEAM_SIM_VCD", vcd.c_str(), 1);
                                  if (inChild) inChild();
                              });
        fcntl(bridge.errFd, F_SETFL, O_NONBLOCK);
    }
    // Reads the bridge's standard error until a line matches, from `from`.
    bool waitLog(const std::string& pattern, size_t& from, std::string* line = nullptr,
                 std::chrono::milliseconds limit = PATIENCE) {
        const std::regex re(pattern);
        const auto until = Clock::now() + limit;
        for (;;) {
            size_t end;
            while ((end = log.find('\n', from)) != std::string::npos) {
                const std::string l = log.substr(from, end - from);
                from = end + 1;
                if (std::regex_search(l, re)) {
                    if (line) *line = l;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{bridge.errFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(bridge.errFd, buf, sizeof buf);
            if (n > 0) log.append(buf, static_cast<size_t>(n));
            if (n == 0) return false;
        }
    }
    std::string sentFrame(size_t& from, std::chrono::milliseconds limit = PATIENCE) {
        std::string line;
        if (!waitLog("^sent [0-9A-F ]{23} through simulated GPIO 27$", from, &line, limit))
            return "none";
        return line.substr(5, 23);
    }
    // How many refusals on `topic` the log tells: each in a line of its own,
    // or counted in the line that ends its second.
    long refusalsLogged(const std::string& topic) const {
        long n = 0;
        std::istringstream lines(log);
        const std::string own = "refused " + topic + ": ";
        const std::string counted = " more on " + topic + " in the last second";
        for (std::string l; std::getline(lines, l);) {
            if (l.rfind(own, 0) == 0) ++n;
            if (l.rfind("refused ", 0) == 0 && l.size() > counted.size() &&
                l.compare(l.size() - counted.size(), counted.size(), counted) == 0)
                n += std::atol(l.c_str() + 8);
        }
        return n;
    }
    // Reads the log until it tells `count` refusals on `topic`.
    bool waitRefusals(const std::string& topic, long count) {
        const auto until = Clock::now() + PATIENCE;
        while (refusalsLogged(topic) < count && Clock::now() < until) {
            size_t end = log.size();
            waitLog("^this line never comes$", end, nullptr, 100ms);
        }
        return refusalsLogged(topic) == count;
    }
    long countLines(const std::string& pattern) const {
        const std::regex re(pattern);
        long n = 0;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);) n += std::regex_search(l, re) ? 1 : 0;
        return n;
    }
    bool anyLineStarts(const std::string& start) const {
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }

    // The frame that irbeam sends from the files as they are now.
    std::string irbeamFrame() {
        const std::string power = readFile(settingPath("power"));
        std::vector<std::string> args = {"-V"};
        if (power == "0\n") args = {"-V", "-p", "0"};
        const RunResult r = runProgram(ownProgram(IRBEAM_BIN), args);
        return hexFrame(tracedFrame(r.out));
    }

    // The usual start: the broker, the configuration, Home Assistant's
    // client and the bridge, up to its first state.
    void startAll() {
        ASSERT_NO_FATAL_FAILURE(broker.start());
        writeConfig();
        client = std::make_unique<Client>(broker.port);
        startBridge();
        size_t from = 0;
        Message m;
        ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
        stateSeen = from;
    }

    Broker broker;
    std::unique_ptr<Client> client;  // Home Assistant
    size_t stateSeen = 0;            // the client's messages up to the first state
    Child bridge{-1, -1, -1};
    std::string log, vcd;
};

TEST_F(MqttBridgeTest, AnnouncesTheDeviceAndItsStateWithoutSendingAnything) {
    broker.start();
    writeConfig();
    Client ha(broker.port);
    startBridge();
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(ha.waitFor("homeassistant/device/unit/config", m, from));
    EXPECT_NE(m.payload.find("\"default_entity_id\":\"climate.unit\""), std::string::npos);
    EXPECT_EQ(m.payload.find("object_id"), std::string::npos);
    // A Home Assistant without the infrared platform refuses only the
    // second message: the climate never names it.
    EXPECT_EQ(m.payload.find("infrared"), std::string::npos) << m.payload;
    ASSERT_TRUE(ha.waitFor("homeassistant/device/unit_ir/config", m, from));
    EXPECT_NE(m.payload.find("\"p\":\"infrared\""), std::string::npos) << m.payload;
    EXPECT_NE(m.payload.find("\"ids\":[\"irbeam_unit\"]"), std::string::npos) << m.payload;
    ASSERT_TRUE(ha.waitFor(T + "/availability", m, from));
    EXPECT_EQ(m.payload, "online");
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from));
    {
        // Retained, all three: a client that comes later has them at once.
        Client late(broker.port);
        size_t lateFrom = 0;
        const std::string retained[] = {"homeassistant/device/unit/config",
                                        "homeassistant/device/unit_ir/config", T + "/availability",
                                        T + "/state"};
        for (const std::string& topic : retained) {
            Message r;
            ASSERT_TRUE(late.waitFor(topic, r, lateFrom)) << topic;
            EXPECT_TRUE(r.retain) << topic;
            lateFrom = 0;
        }
    }
    EXPECT_EQ(jsonField(m.payload, "power"), "OFF");
    EXPECT_EQ(jsonField(m.payload, "mode"), "off");
    EXPECT_EQ(jsonField(m.payload, "last_send"), "none");
    EXPECT_EQ(jsonField(m.payload, "changed_by"), "none");
    EXPECT_FALSE(waitLog("^sent ", at, nullptr, 300ms));
    // Reading the state creates no files.
    EXPECT_TRUE(settingFiles().empty());

    // Home Assistant restarted: everything again.
    ha.publish("homeassistant/status", "online");
    ASSERT_TRUE(ha.waitFor("homeassistant/device/unit/config", m, from));
    ASSERT_TRUE(ha.waitFor("homeassistant/device/unit_ir/config", m, from));
    ASSERT_TRUE(ha.waitFor(T + "/availability", m, from));
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from));

    // A clean stop says offline.
    stopChild(bridge);
    ASSERT_TRUE(ha.waitFor(T + "/availability", m, from));
    EXPECT_EQ(m.payload, "offline");
}

TEST_F(MqttBridgeTest, EveryCommandSendsTheFrameThatIrbeamSendsFromTheSameFiles) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen, at = 0;
    Message m;
    struct Case {
        const char* topic;  // under T
        const char* payload;
        const char* file;
        const char* stored;
        const char* stateKey;
        const char* stateValue;
    };
    const Case cases[] = {
        {"set/mode", "heat", "mode", "h\n", "mode", "heat"},
        {"set/power", "OFF", "power", "0\n", "mode", "off"},
        {"set/power", "ON", "power", "1\n", "mode", "heat"},
        {"set/temperature", "72.0", "tempf", "72\n", "temperature", "72"},
        {"set/fan_mode", "medium", "fan", "2\n", "fan_mode", "medium"},
        {"set/swing_mode", "15deg", "vdir", "3\n", "swing_mode", "15deg"},
        {"set/swing_horizontal_mode", "left", "hdir", "2\n", "swing_horizontal_mode", "left"},
        {"set/preset", "sleep", "sleep", "1\n", "preset", "sleep"},
        {"set/light", "OFF", "light", "0\n", "light", "OFF"},
        {"set/xfan", "ON", "dry", "1\n", "xfan", "ON"},
        {"set/health", "ON", "health", "1\n", "health", "ON"},
        {"set/fresh_air", "ON", "airchange", "1\n", "fresh_air", "ON"},
        {"set/display", "3", "tempdisplay", "3\n", "display", "3"},
        {"set", R"({"mode":"dry","temperature":65,"preset":"none"})", "tempf", "65\n", "mode",
         "dry"},
        {"set/mode", "off", "mode", "d\n", "power", "OFF"},
    };
    for (const Case& c : cases) {
        client->publish(T + "/" + c.topic, c.payload);
        const std::string frame = sentFrame(at);
        ASSERT_NE(frame, "none") << c.topic << " " << c.payload << "\n" << log;
        EXPECT_EQ(frameOfCapture(readFile(vcd)), frame) << c.payload;
        EXPECT_EQ(readFile(settingPath(c.file)), c.stored) << c.payload;
        ASSERT_TRUE(client->waitFor(T + "/state", m, from));
        EXPECT_EQ(jsonField(m.payload, c.stateKey), c.stateValue) << c.payload << m.payload;
        EXPECT_EQ(jsonField(m.payload, "last_send"), "sent");
        EXPECT_EQ(jsonField(m.payload, "changed_by"), "mqtt");
        EXPECT_EQ(irbeamFrame(), frame) << c.payload;
    }
    // The twelve files and the two of the bridge's own.
    EXPECT_EQ(settingFiles().size(), 14u);
}

TEST_F(MqttBridgeTest, ACelsiusUnitTakesCelsiusAndIrbeamSendsTheSameFrame) {
    writeSettings(defaultFiles());
    writeSetting("fahr", "0\n");
    writeConfig("setpoint = exact\n");
    broker.start();
    Client ha(broker.port);
    startBridge();
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(ha.waitFor("homeassistant/device/unit/config", m, from));
    EXPECT_NE(m.payload.find("\"temperature_unit\":\"C\""), std::string::npos);
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from));
    EXPECT_EQ(jsonField(m.payload, "temperature"), "25");
    ha.publish(T + "/set", R"({"mode":"cool","temperature":"21.5"})");
    const std::string frame = sentFrame(at);
    ASSERT_NE(frame, "none") << log;
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from));
    EXPECT_EQ(jsonField(m.payload, "temperature"), "22");
    EXPECT_EQ(jsonField(m.payload, "temperature_unit"), "C");
    EXPECT_EQ(irbeamFrame(), frame);
}

TEST_F(MqttBridgeTest, RefusesBadPayloadsAndStaleCommandsAndShowsTheTruthAgain) {
    broker.start();
    writeConfig();
    {
        // Left retained on the broker before the bridge started.
        Client old(broker.port);
        old.publish(T + "/set/mode", "heat", true);
        std::this_thread::sleep_for(200ms);
    }
    Client ha(broker.port);
    startBridge();
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(waitLog("ignored a retained command on " + T + "/set/mode", at));
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from));
    const std::pair<const char*, std::string> refused[] = {
        {"set/mode", "freeze"},
        {"set/temperature", "hot"},
        {"set/temperature", "100"},
        {"set", R"({"mode":"cool","last_send":"x"})"},
        {"set", "{not json"},
        {"set/colour", "red"},
        {"set", std::string(5000, ' ')},
        {"ir/send", R"({"timings":[500,500]})"},
        {"ir/send", R"({"timings":[500],"modulation":10000})"},
    };
    // Each refusal shows the truth again (one state for a burst); each is in
    // the log, in a line of its own or counted within its topic's second.
    std::map<std::string, long> perTopic;
    for (const auto& [topic, payload] : refused) {
        const size_t before = from;
        ha.publish(T + "/" + topic, payload);
        ++perTopic[T + "/" + topic];
        if (std::string(topic).rfind("set", 0) == 0) {
            ASSERT_TRUE(ha.waitFor(T + "/state", m, from)) << topic;
            EXPECT_GT(from, before);
        }
    }
    for (const auto& [topic, count] : perTopic) EXPECT_TRUE(waitRefusals(topic, count)) << topic;
    EXPECT_FALSE(waitLog("^sent ", at, nullptr, 300ms));
    EXPECT_TRUE(settingFiles().empty());
    ASSERT_EQ(kill(bridge.pid, 0), 0) << "the bridge ended";
}

// What comes from outside is refused whole and cannot write a line of its
// own into the log: an empty payload (how a retained message is cleared) on
// every field, data after the object, nothing to change, control characters
// and bytes that are not UTF-8.
TEST_F(MqttBridgeTest, RefusesEveryBadPayloadCleanlyAndLogsItAsText) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen;
    Message m;
    const std::string forged = "cool\nsent 49 06 20 58 01 01 00 10 through /dev/lirc0";
    const std::pair<std::string, std::string> refused[] = {
        {"set", R"({"mode":")" + forged + R"("})"},
        {"set/mode", "\xff\xfe"},
        {"set", R"({"mode":"heat"}{"power":"OFF"})"},
        {"set", R"({"mode":"heat"} junk)"},
        {"set", "{}"},
        {"ir/send", R"({"timings":[500]} {"timings":[500]})"},
        {"set", ""},
        {"ir/send", ""},
    };
    std::map<std::string, long> perTopic;
    for (const auto& [topic, payload] : refused) {
        client->publish(T + "/" + topic, payload);
        ++perTopic[T + "/" + topic];
    }
    for (const char* field : commandFieldName) {
        client->publish(T + "/set/" + field, "");
        ++perTopic[T + "/set/" + field];
    }
    for (const auto& [topic, count] : perTopic) EXPECT_TRUE(waitRefusals(topic, count)) << topic;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << "the truth shown again";
    EXPECT_NE(log.find("refused " + T + "/set: a control character in the command\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("refused " + T + R"(/set/mode: unknown mode "\xff\xfe")"), std::string::npos)
        << log;
    EXPECT_FALSE(anyLineStarts("sent ")) << log;
    EXPECT_TRUE(settingFiles().empty());
    ASSERT_EQ(kill(bridge.pid, 0), 0) << "the bridge ended";
}

// A flood of refusals costs a line and a state a second, not one each.
TEST_F(MqttBridgeTest, AFloodOfRefusalsIsNotAmplified) {
#ifdef IRBEAM_UNDER_EMULATOR
    constexpr long FLOOD = 10000;  // the same bounds, at an emulator's pace
#else
    constexpr long FLOOD = 100000;
#endif
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen;
    const auto start = Clock::now();
    // At QoS 0, as Home Assistant sends its commands: the flood goes at the
    // link's pace, not at one acknowledged round trip per twenty messages,
    // which a loaded machine stretches to minutes.
    for (long i = 0; i < FLOOD; ++i) client->publish(T + "/set/mode", "freeze", false, 0);
    const std::string topic = T + "/set/mode";
    const auto until = Clock::now() + 10 * PATIENCE;
    while (refusalsLogged(topic) < FLOOD && Clock::now() < until) {
        size_t end = log.size();
        waitLog("^this line never comes$", end, nullptr, 200ms);
    }
    ASSERT_EQ(refusalsLogged(topic), FLOOD);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() + 1;
    long lines = 0;
    std::istringstream all(log);
    for (std::string l; std::getline(all, l);) lines += l.rfind("refused ", 0) == 0;
    Message m;
    long states = 0;
    while (client->waitFor(T + "/state", m, from, {}, 300ms)) ++states;
    // One line and one count a second at most; a state at least once, and at
    // most once a second of the flood.
    EXPECT_LE(lines, 2 * seconds) << "over " << seconds << " s";
    EXPECT_GE(states, 1);
    EXPECT_LE(states, seconds + 1) << "over " << seconds << " s";
    std::printf("figure: %ld refusals in %lld s: %ld log lines, %ld states\n", FLOOD,
                static_cast<long long>(seconds), lines, states);
    ASSERT_EQ(kill(bridge.pid, 0), 0) << "the bridge ended";
}

TEST_F(MqttBridgeTest, CommandsCloseTogetherEndInAFrameOfTheLatestState) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen, at = 0;
    Message m;
    // Home Assistant's climate: a mode change is the power and then the
    // mode; a temperature with a mode is the power, the mode and the
    // temperature; a fan speed comes alone. Each is one frame.
    const struct {
        std::vector<std::pair<std::string, std::string>> messages;
        std::string mode, temperature, fan;
    } changes[] = {
        {{{"power", "ON"}, {"mode", "cool"}}, "cool", "", ""},
        {{{"power", "ON"}, {"mode", "heat"}, {"temperature", "70"}}, "heat", "70", ""},
        {{{"fan_mode", "high"}}, "", "", "high"},
    };
    for (const auto& c : changes) {
        for (const auto& [field, value] : c.messages) client->publish(T + "/set/" + field, value);
        ASSERT_TRUE(client->waitFor(T + "/state", m, from, [&c](const Message& s) {
            return (c.mode.empty() || jsonField(s.payload, "mode") == c.mode) &&
                   (c.temperature.empty() ||
                    jsonField(s.payload, "temperature") == c.temperature) &&
                   (c.fan.empty() || jsonField(s.payload, "fan_mode") == c.fan);
        })) << log;
        ASSERT_NE(sentFrame(at), "none");
        EXPECT_EQ(sentFrame(at, 300ms), "none") << "two frames for one change\n" << log;
    }
    EXPECT_EQ(readFile(settingPath("tempf")), "70\n");
    EXPECT_EQ(readFile(settingPath("mode")), "h\n");

    // A hundred in a second, then one that none of them set.
    for (int i = 0; i < 100; ++i) {
        client->publish(T + "/set/temperature", std::to_string(61 + i % 19));
        std::this_thread::sleep_for(10ms);
    }
    client->publish(T + "/set/temperature", "80");
    ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
        return jsonField(s.payload, "temperature") == "80";
    })) << log;
    // A frame's line comes before its state: all are in the pipe by now.
    int frames = 0;
    std::string last;
    for (std::string f; (f = sentFrame(at, 300ms)) != "none";) {
        ++frames;
        last = f;
    }
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 101) << "nothing was coalesced";
    EXPECT_EQ(readFile(settingPath("tempf")), "80\n");
    EXPECT_EQ(last, irbeamFrame());
}

TEST_F(MqttBridgeTest, FollowsCommandLineRunsAndNeverMixesWithThem) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen, at = 0;
    Message m;
    ASSERT_EQ(runProgram(ownProgram(IRBEAM_BIN), {"-t", "68"}).status, 0);
    ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
        return jsonField(s.payload, "temperature") == "68";
    }));
    EXPECT_EQ(jsonField(m.payload, "changed_by"), "command line");

    // A run and a command at once: each takes the lock in turn and neither
    // change is lost.
    Child run = startProgram(ownProgram(IRBEAM_BIN), {"-l", "0", "-h", "4"});
    client->publish(T + "/set/fan_mode", "high");
    ASSERT_EQ(waitProgram(run).status, 0);
    ASSERT_NE(sentFrame(at), "none");
    EXPECT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
        return jsonField(s.payload, "light") == "OFF" &&
               jsonField(s.payload, "swing_horizontal_mode") == "middle" &&
               jsonField(s.payload, "fan_mode") == "high";
    })) << "no state shows both changes";
    EXPECT_EQ(readFile(settingPath("light")), "0\n");
    EXPECT_EQ(readFile(settingPath("hdir")), "4\n");
    EXPECT_EQ(readFile(settingPath("fan")), "3\n");
}

TEST_F(MqttBridgeTest, SurvivesTheBrokerAndItsOwnDeath) {
    broker.start();
    writeConfig();
    client = std::make_unique<Client>(broker.port);
    startBridge();
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from));
    ASSERT_TRUE(waitLog("^connected to ", at));
    client->publish(T + "/set/mode", "heat");
    ASSERT_NE(sentFrame(at), "none");

    // The broker restarts on the same port (without persistence), twice:
    // the bridge comes back and says everything again, and never takes a
    // restart for a second bridge.
    client.reset();
    for (int restart = 0; restart < 2; ++restart) {
        broker.stop();
        broker.start();
        ASSERT_TRUE(waitLog("^connected to ", at)) << log;
    }
    EXPECT_EQ(countLines("the session"), 0) << log;
    client = std::make_unique<Client>(broker.port);
    from = 0;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from));
    EXPECT_EQ(jsonField(m.payload, "mode"), "heat");
    from = 0;
    ASSERT_TRUE(client->waitFor("homeassistant/device/unit/config", m, from));

    // kill -9: the broker gives the last will; a new bridge shows the files.
    stopChild(bridge, SIGKILL);
    ASSERT_TRUE(client->waitFor(
        T + "/availability", m, from, [](const Message& a) { return a.payload == "offline"; },
        100s));
    startBridge();
    ASSERT_TRUE(client->waitFor(T + "/state", m, from));
    EXPECT_EQ(jsonField(m.payload, "mode"), "heat");
    EXPECT_EQ(jsonField(m.payload, "power"), "ON");
}

// As systemd's template unit starts it: no settings_dir and no unit_id in
// the configuration, the state directory and the instance from systemd.
TEST_F(MqttBridgeTest, TakesSystemdsStateDirectoryAndInstanceName) {
    broker.start();
    writeFile(root + "/irbeam.conf",
              "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker.port) + "\n");
    const std::string state = root + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    Client ha(broker.port);
    bridge = startProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"}, [&state] {
        setenv("STATE_DIRECTORY", state.c_str(), 1);
        setenv("IRBEAM_INSTANCE", "Bed-Room", 1);
    });
    fcntl(bridge.errFd, F_SETFL, O_NONBLOCK);
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(ha.waitFor("irbeam/bed_room/state", m, from)) << log;
    ha.publish("irbeam/bed_room/set/mode", "heat");
    ASSERT_TRUE(waitLog("^sent ", at)) << log;
    EXPECT_EQ(readFile(state + "/mode"), "h\n");
    EXPECT_TRUE(settingFiles().empty());
}

// SIGTERM from systemd, SIGINT from a terminal, SIGHUP from a terminal that
// closes: each ends the bridge the same way.
TEST_F(MqttBridgeTest, SendsWhatIsWaitingBeforeItStops) {
    for (const int stopSignal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stopSignal);
        ASSERT_NO_FATAL_FAILURE(startAll());
        size_t from = stateSeen, at = 0;
        Message m;
        // Stopped, the bridge cannot take the command before the signal: both
        // wait for it when it goes on.
        kill(bridge.pid, SIGSTOP);
        const std::string topic = T + "/set/mode", payload = "fan_only";
        // Other packets may come as well.
        const std::string failed = passedOnWhileStopped(
            bridge.pid, [&] { client->publish(topic, payload); },
            publishPacketBytes(topic, payload));
        kill(bridge.pid, stopSignal);
        kill(bridge.pid, SIGCONT);
        ASSERT_EQ(failed, "");
        ASSERT_NE(sentFrame(at), "none") << log;
        const RunResult r = waitProgram(bridge);
        bridge.pid = -1;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readFile(settingPath("mode")), "f\n");
        ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
            return jsonField(s.payload, "mode") == "fan_only";
        }));
        ASSERT_TRUE(client->waitFor(T + "/availability", m, from,
                                    [](const Message& a) { return a.payload == "offline"; }));
        client.reset();
        broker.stop();
    }
}

// A signal while the frame is on the air: the frame goes out whole, its state
// is published, then the bridge ends.
TEST_F(MqttBridgeTest, ASignalOnTheAirEndsTheBridgeAfterTheFrameAndItsState) {
    broker.start();
    writeConfig();
    client = std::make_unique<Client>(broker.port);
    log.clear();
    bridge = startProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"}, [this] {
        setenv("IRBEAM_SIM_VCD", vcd.c_str(), 1);
        setenv("IRBEAM_SIM_SIGNAL", std::to_string(SIGHUP).c_str(), 1);
    });
    fcntl(bridge.errFd, F_SETFL, O_NONBLOCK);
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
    client->publish(T + "/set/mode", "heat");
    ASSERT_NE(sentFrame(at), "none") << log;
    const RunResult r = waitProgram(bridge);
    bridge.pid = -1;
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
        return jsonField(s.payload, "mode") == "heat" &&
               jsonField(s.payload, "last_send") == "sent";
    }));
    // A clean DISCONNECT, not a dropped connection.
    const auto until = Clock::now() + PATIENCE;
    while (broker.logCount("Client irbeam-unit disconnected.") == 0 && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(broker.logCount("Client irbeam-unit disconnected."), 1u) << broker.log;
    ASSERT_TRUE(client->waitFor(T + "/availability", m, from,
                                [](const Message& a) { return a.payload == "offline"; }));
    const auto capture = std::make_unique<Capture>();
    ASSERT_EQ(readCapture(readFile(vcd).c_str(), *capture), CAPTURE_VCD);
    EXPECT_GE(capture->count, 139);  // the whole frame
}

// SIGTERM as a command's frame starts: each time the frame is whole,
// "offline" is retained and the broker hears a clean DISCONNECT.
TEST_F(MqttBridgeTest, StopsCleanlyAMomentAfterACommand) {
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        client = std::make_unique<Client>(broker.port);
        startBridge([] { setenv("IRBEAM_SIM_MARK_START", "1", 1); });
        size_t from = 0, at = 0;
        Message m;
        // This bridge's own state, not the one the last left retained.
        ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
            return !s.retain;
        })) << log;
        client->publish(T + "/set/mode", round % 2 ? "heat" : "cool");
        ASSERT_TRUE(waitLog("^simulated GPIO 27: wave starts$", at)) << log;
        kill(bridge.pid, SIGTERM);
        const RunResult r = waitProgram(bridge);
        bridge.pid = -1;
        EXPECT_EQ(r.status, 0) << r.err;
        const auto until = Clock::now() + PATIENCE;
        while (broker.logCount("Client irbeam-unit disconnected.") < static_cast<size_t>(round) &&
               Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(broker.logCount("Client irbeam-unit disconnected."), static_cast<size_t>(round))
            << broker.log;
        EXPECT_EQ(broker.logCount("irbeam-unit disconnected due to"), 0u) << broker.log;
        client.reset();
        Client late(broker.port);
        size_t lateFrom = 0;
        ASSERT_TRUE(late.waitFor(T + "/availability", m, lateFrom));
        EXPECT_EQ(m.payload, "offline");
        EXPECT_TRUE(m.retain);
        EXPECT_EQ(readFile(settingPath("mode")), round % 2 ? "h\n" : "c\n");
        const auto capture = std::make_unique<Capture>();
        ASSERT_EQ(readCapture(readFile(vcd).c_str(), *capture), CAPTURE_VCD);
        EXPECT_GE(capture->count, 139) << "the whole frame";
    }
}

// Woken often without sending anything (a tool that rewrites a setting file
// with the same value), the bridge still keeps its connection alive.
TEST_F(MqttBridgeTest, KeepsTheConnectionAliveWhateverWakesIt) {
    writeSettings(defaultFiles());
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeConfig("mqtt_keepalive = 5\n");
    client = std::make_unique<Client>(broker.port);
    startBridge();
    size_t from = 0;
    Message m;
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
    // Four times the keep-alive, woken every second.
    for (int i = 0; i < 20; ++i) {
        writeSetting("tempf", "77\n");
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(broker.logCount("exceeded timeout"), 0u) << broker.log;
    EXPECT_FALSE(client->waitFor(
        T + "/availability", m, from, [](const Message& a) { return a.payload == "offline"; },
        0ms));
    EXPECT_EQ(log.find("connection to the broker lost"), std::string::npos) << log;
    ASSERT_EQ(kill(bridge.pid, 0), 0);
}

// Infrared commands wait in a queue of eight, sent one part at a time from
// the loop: a flood is refused beyond that, each refusal in the log; a
// climate command waits only for the signal on the air; the connection
// holds.
TEST_F(MqttBridgeTest, AFloodOfInfraredCommandsIsBoundedAndStateCommandsStillGoFirst) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string topic = T + "/ir/send";
    // Marks and spaces of 100 us; with `burst`, a space of 25 ms after
    // every `burst` pairs.
    const auto timings = [](int pairs, int burst = 0) {
        std::string json = R"({"timings":[100)";
        for (int i = 1; i <= pairs; ++i)
            json += burst != 0 && i % burst == 0 && i < pairs ? ",-25000,100" : ",-100,100";
        return json + "]}";
    };
    size_t at = 0;
    // About 16 KiB: 3601 timings in four bursts, too many pulses for one
    // wave. It is cut only between bursts, never at a short space: two
    // waves of two bursts each.
    const std::string big = timings(1800, 450);
    ASSERT_LE(big.size(), EMITTER_PAYLOAD_LIMIT);
    ASSERT_GT(big.size(), 16000u);
    client->publish(topic, big);
    ASSERT_TRUE(waitLog("^sent 3601 timings at 38000 Hz through simulated GPIO 27$", at)) << log;
    EXPECT_EQ(countLines("^simulated GPIO 27: "), 2) << log;
    // Without a long space, no cut: refused, not sent with stretched spaces.
    client->publish(topic, timings(1800));
    ASSERT_TRUE(waitLog("^refused " + topic + ": the signal has no space of 20 ms or more", at))
        << log;

    // A command and a flood behind it, all waiting in the bridge's socket:
    // eight signals are taken while the command waits, and its frame goes
    // first.
    const std::string flood = timings(220);
    kill(bridge.pid, SIGSTOP);
    const std::string failed = passedOnWhileStopped(
        bridge.pid,
        [&] {
            client->publish(T + "/set/mode", "dry");
            for (int i = 0; i < 40; ++i) client->publish(topic, flood);
        },
        publishPacketBytes(T + "/set/mode", "dry") + 40 * publishPacketBytes(topic, flood));
    kill(bridge.pid, SIGCONT);
    ASSERT_EQ(failed, "");
    size_t frameAt = at;
    ASSERT_NE(sentFrame(frameAt), "none") << log;
    EXPECT_EQ(readFile(settingPath("mode")), "d\n");
    // The signal without a long space was refused before the flood.
    ASSERT_TRUE(waitRefusals(topic, 1 + 40 - IR_QUEUE_LENGTH)) << log;
    for (int i = 0; i < IR_QUEUE_LENGTH; ++i)
        ASSERT_TRUE(waitLog("^sent 441 timings at 38000 Hz through simulated GPIO 27$", frameAt))
            << i << "\n"
            << log;
    EXPECT_EQ(countLines("^sent 441 timings"), IR_QUEUE_LENGTH) << "one went before the frame";

    // A long signal on the air, two behind it, and a command that comes
    // while the first is under way: its frame goes between them.
    client->publish(topic, R"({"timings":[100000,-450000,100000,-450000,100000,-450000,100000]})");
    client->publish(topic, timings(1));
    client->publish(topic, timings(1));
    at = frameAt;
    ASSERT_TRUE(waitLog("^simulated GPIO 27: ", at)) << log;
    client->publish(T + "/set/mode", "cool");
    std::string line;
    std::vector<std::string> order;
    const std::regex frameLine("^sent [0-9A-F ]{23} through");
    while (order.size() < 4 && waitLog("^sent ", at, &line))
        order.push_back(std::regex_search(line, frameLine) ? "frame" : line.substr(0, 15));
    EXPECT_EQ(order, (std::vector<std::string>{"sent 7 timings ", "frame", "sent 3 timings ",
                                               "sent 3 timings "}))
        << log;
    EXPECT_EQ(readFile(settingPath("mode")), "c\n");

    // A signal of 3 s is refused whole.
    client->publish(topic, R"({"timings":[500000,-500000,500000,-500000,500000,-500000]})");
    ASSERT_TRUE(waitLog("^refused " + topic + ": a signal of 3000 ms: at most 2000 ms$", at))
        << log;
    EXPECT_EQ(log.find("connection to the broker lost"), std::string::npos) << log;
    Message m;
    size_t from = stateSeen;
    EXPECT_FALSE(client->waitFor(
        T + "/availability", m, from, [](const Message& a) { return a.payload == "offline"; },
        0ms));
}

// Two bridges with one unit id take the session from each other: the log
// says why, and the takeovers slow down to the back-off's pace.
// A second bridge with the same unit id, on Debian 12's mosquitto, which
// gives the old client no reason when it takes its session: neither bridge
// calls that a takeover (nothing tells it from a restart), and the back-off
// keeps their fight to a few takeovers.
TEST_F(MqttBridgeTest, TwoBridgesWithOneUnitIdSlowDownAndAreNotMistold) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    Child other = startProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"});
    fcntl(other.errFd, F_SETFL, O_NONBLOCK);
    size_t at = 0;
    // Once each has lost the session twice, ten seconds hold a few takeovers.
    ASSERT_TRUE(waitLog("^connection to the broker lost$", at)) << log;
    ASSERT_TRUE(waitLog("^connection to the broker lost$", at)) << log;
    const size_t taken = broker.logCount("already connected, closing old connection");
    std::this_thread::sleep_for(10s);
    std::string otherLog;
    char buf[4096];
    for (ssize_t n; (n = read(other.errFd, buf, sizeof buf)) > 0;)
        otherLog.append(buf, static_cast<size_t>(n));
    // Each bridge's waits double from 0.5 to 1 s: past its first losses, at
    // most four takeovers each in 10 s, however the machine's load spreads
    // them, where without the back-off there would be hundreds.
    EXPECT_LE(broker.logCount("already connected, closing old connection") - taken, 8u)
        << broker.log;
    waitLog("^this line never comes$", at, nullptr, 100ms);
    EXPECT_EQ(countLines("the session"), 0) << log;
    EXPECT_EQ(otherLog.find("the session"), std::string::npos) << otherLog;
    kill(other.pid, SIGTERM);
    waitProgram(other);
}

// A broker played by the test, on loopback: each connection's CONNECT, and
// the answers the test writes.
struct FakeBroker {
    int listener = -1;
    uint16_t port = 0;
    FakeBroker() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(listener, 4) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~FakeBroker() { close(listener); }
    // The next connection, once its CONNECT is in; -1 after `ms`.
    int accepted(std::vector<uint8_t>& connect, int ms = 10000) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd q{peer, POLLIN, 0};
        uint8_t bytes[512];
        const ssize_t n = poll(&q, 1, ms) == 1 ? read(peer, bytes, sizeof bytes) : -1;
        if (n < 9) {
            close(peer);
            return -1;
        }
        connect.assign(bytes, bytes + n);
        return peer;
    }
    // The protocol level: byte 8 of a CONNECT (a fixed header of two
    // bytes, then the name "MQTT" with its length).
    static int level(const std::vector<uint8_t>& connect) { return connect[8]; }
};

// A broker of MQTT 3.1.1 alone refuses the bridge's MQTT 5 CONNECT as 3.1.1
// does; the bridge connects again at once with 3.1.1, which it takes.
TEST_F(MqttBridgeTest, ABrokerOfMqtt311AloneIsSpokenTo) {
    FakeBroker fake;
    ASSERT_NE(fake.port, 0);
    writeConfig("", fake.port);
    startBridge();
    std::vector<int> levels;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<uint8_t> connect;
        const int peer = fake.accepted(connect);
        ASSERT_GE(peer, 0) << log;
        levels.push_back(FakeBroker::level(connect));
        // "Unacceptable protocol version" to MQTT 5, then accepted.
        const uint8_t connack[] = {0x20, 0x02, 0x00,
                                   static_cast<uint8_t>(FakeBroker::level(connect) == 5 ? 1 : 0)};
        ASSERT_EQ(write(peer, connack, sizeof connack), 4);
        if (FakeBroker::level(connect) == 4) {
            size_t at = 0;
            EXPECT_TRUE(waitLog("^connected to 127.0.0.1", at)) << log;
        }
        close(peer);
    }
    EXPECT_EQ(levels, (std::vector<int>{5, 4}));
    EXPECT_EQ(countLines("^broker 127.0.0.1 takes MQTT 3.1.1 only: connecting with it$"), 1) << log;
}

// MQTT 5's DISCONNECT with "session taken over" is a takeover: one line, and
// the session left to the other for five minutes. A connection cut without
// that reason is lost, and made again within the back-off.
TEST_F(MqttBridgeTest, OnlyTheBrokersTakeoverReasonIsATakeover) {
    FakeBroker fake;
    ASSERT_NE(fake.port, 0);
    writeConfig("", fake.port);
    startBridge();
    const uint8_t connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};  // MQTT 5: no properties
    std::vector<uint8_t> connect;
    size_t at = 0;
    // Cut: lost, and back within the first wait.
    int peer = fake.accepted(connect);
    ASSERT_GE(peer, 0) << log;
    EXPECT_EQ(FakeBroker::level(connect), 5);
    ASSERT_EQ(write(peer, connack, sizeof connack), 5);
    ASSERT_TRUE(waitLog("^connected to ", at)) << log;
    close(peer);
    ASSERT_TRUE(waitLog("^connection to the broker lost$", at)) << log;
    peer = fake.accepted(connect, 3000);
    ASSERT_GE(peer, 0) << "no reconnect\n" << log;
    ASSERT_EQ(write(peer, connack, sizeof connack), 5);
    ASSERT_TRUE(waitLog("^connected to ", at)) << log;
    // Taken over: told, and nothing for minutes.
    const uint8_t takenOver[] = {0xE0, 0x02, 0x8E, 0x00};
    ASSERT_EQ(write(peer, takenOver, sizeof takenOver), 4);
    close(peer);
    ASSERT_TRUE(
        waitLog("^another client connected with client id irbeam-unit and took the session "
                "\\(a second bridge with unit_id unit\\?\\): connecting again in 5 "
                "minutes$",
                at))
        << log;
    EXPECT_LT(fake.accepted(connect, 3000), 0) << "connected again at once\n" << log;
    EXPECT_EQ(countLines("took the session"), 1) << log;
}

// A plug in front of the unit (zigbee2mqtt's shape here) tells whether the
// unit obeyed: a frame confirmed, one sent again and then marked as a
// problem, the unit switched without a frame followed, bad readings logged
// once. The room's thermometer goes on the climate card.
TEST_F(MqttBridgeTest, ThePowerDrawConfirmsFramesAndFollowsTheUnit) {
    ASSERT_NO_FATAL_FAILURE(broker.start());
    writeSettings(defaultFiles());
    writeConfig(
        "power_sensor_topic = zigbee2mqtt/ac_plug\npower_sensor_field = power\n"
        "power_confirm_seconds = 5\nroom_temperature_topic = zigbee2mqtt/living_sensor\n"
        "room_temperature_template = {{ value_json.temperature }}\n");
    client = std::make_unique<Client>(broker.port);
    const std::string plug = "zigbee2mqtt/ac_plug";
    client->publish(plug, R"({"power":2.1,"state":"ON"})", true);  // the starting value
    startBridge();
    size_t from = 0, at = 0;
    Message m;
    ASSERT_TRUE(client->waitFor("homeassistant/device/unit/config", m, from)) << log;
    EXPECT_NE(m.payload.find(R"("current_temperature_topic":"zigbee2mqtt/living_sensor")"),
              std::string::npos)
        << m.payload;
    EXPECT_NE(m.payload.find(R"("device_class":"running")"), std::string::npos) << m.payload;
    EXPECT_NE(m.payload.find(R"("device_class":"problem")"), std::string::npos) << m.payload;
    const auto stateWith = [&](const char* key, const char* value) {
        return client->waitFor(T + "/state", m, from, [key, value](const Message& s) {
            return jsonField(s.payload, key) == value;
        });
    };
    ASSERT_TRUE(stateWith("running", "OFF")) << log;

    // Powered on, and the plug answers: confirmed, one frame.
    client->publish(T + "/set/mode", "cool");
    ASSERT_NE(sentFrame(at), "none") << log;
    ASSERT_TRUE(stateWith("confirmed", "pending")) << log;
    client->publish(plug, R"({"power":412})");
    ASSERT_TRUE(stateWith("confirmed", "yes")) << log;
    EXPECT_EQ(jsonField(m.payload, "running"), "ON");
    EXPECT_EQ(jsonField(m.payload, "problem"), "OFF");

    // Powered off, and the plug keeps drawing: sent once more, then a problem.
    client->publish(T + "/set/power", "OFF");
    ASSERT_NE(sentFrame(at), "none") << log;
    ASSERT_TRUE(waitLog("^no change in power draw: sent again$", at)) << log;
    ASSERT_NE(sentFrame(at), "none") << "the frame again\n" << log;
    ASSERT_TRUE(stateWith("confirmed", "no")) << log;
    EXPECT_EQ(jsonField(m.payload, "problem"), "ON");
    EXPECT_EQ(sentFrame(at, 6s), "none") << "a third frame\n" << log;
    // The next command, confirmed at once (the unit runs): the problem clears.
    client->publish(T + "/set/power", "ON");
    ASSERT_NE(sentFrame(at), "none") << log;
    ASSERT_TRUE(stateWith("confirmed", "yes")) << log;
    EXPECT_EQ(jsonField(m.payload, "problem"), "OFF");

    // The unit stops by itself: once that has lasted the window, the files
    // say off, changed by the sensor, and no frame goes out. Then back on.
    // A reading between the thresholds changes nothing.
    client->publish(plug, R"({"power":2})");
    ASSERT_TRUE(stateWith("changed_by", "sensor")) << log;
    EXPECT_EQ(jsonField(m.payload, "mode"), "off");
    EXPECT_EQ(readFile(settingPath("power")), "0\n");
    client->publish(plug, R"({"power":9})");
    client->publish(plug, R"({"power":400})");
    ASSERT_TRUE(stateWith("mode", "cool")) << log;
    EXPECT_EQ(jsonField(m.payload, "changed_by"), "sensor");
    EXPECT_EQ(readFile(settingPath("power")), "1\n");
    EXPECT_EQ(sentFrame(at, 0ms), "none") << "a frame for the sensor's change\n" << log;

    // Bad readings: ignored, one line a minute.
    for (const char* bad : {"nan", R"({"power":-3})", R"({"voltage":230})", "0x10"})
        client->publish(plug, bad);
    client->publish(plug, R"({"power":401})");
    ASSERT_TRUE(waitLog("^ignored a reading on zigbee2mqtt/ac_plug: not a number$", at)) << log;
    std::this_thread::sleep_for(300ms);
    size_t end = log.size();
    waitLog("^this line never comes$", end, nullptr, 200ms);
    EXPECT_EQ(countLines("^ignored a reading on "), 1) << log;
    ASSERT_EQ(kill(bridge.pid, 0), 0);
}

// A run that holds the settings: the bridge waits a short while, then
// shows the command as failed and serves the broker again; once the run
// is done, the next command goes out.
TEST_F(MqttBridgeTest, ABusyStoreIsAFailedCommandNotAFrozenBridge) {
    writeSettings(defaultFiles());
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen, at = 0;
    Message m;
    // The lock that every run takes: the settings directory's own.
    const int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    client->publish(T + "/set/mode", "heat");
    ASSERT_TRUE(client->waitFor(T + "/state", m, from, [](const Message& s) {
        return jsonField(s.payload, "last_send").rfind("failed: ", 0) == 0;
    })) << log;
    EXPECT_NE(m.payload.find("busy for 2 seconds"), std::string::npos) << m.payload;
    EXPECT_EQ(jsonField(m.payload, "mode"), "off") << "the files were not changed";
    ASSERT_TRUE(waitLog("^not sent: .*busy for 2 seconds", at)) << log;
    flock(held, LOCK_UN);
    close(held);
    client->publish(T + "/set/mode", "heat");
    ASSERT_NE(sentFrame(at), "none") << log;
    EXPECT_EQ(readFile(settingPath("mode")), "h\n");
}

// A broker that takes the connection and never answers is named, every try.
TEST_F(MqttBridgeTest, ABrokerThatNeverAnswersIsNamed) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    const uint16_t port = ntohs(a.sin_port);
    writeConfig("mqtt_keepalive = 5\n", port);
    startBridge();
    size_t at = 0;
    const std::string named =
        "^no answer from the broker at 127.0.0.1:" + std::to_string(port) + "$";
    ASSERT_TRUE(waitLog(named, at)) << log;
    ASSERT_TRUE(waitLog(named, at)) << "not tried again\n" << log;
    ASSERT_EQ(kill(bridge.pid, 0), 0);
    close(listener);
}

// The settings directory removed while the bridge runs: no state of
// defaults, but the truth that it is gone; once it is back, what it holds.
// Both happen slowly, as rm -r and a restore do on a busy machine: for longer
// than the bridge waits for files to settle, the directory is half empty,
// then half full, and neither may be shown.
TEST_F(MqttBridgeTest, ASettingsDirectoryThatGoesAndComesBackIsToldTruthfully) {
    writeSettings(defaultFiles());
    writeSetting("mode", "h\n");
    writeSetting("power", "1\n");
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t from = stateSeen, at = 0;
    Message m;
    for (const auto& [name, bytes] : settingFiles()) unlink(settingPath(name).c_str());
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
    EXPECT_EQ(jsonField(m.payload, "last_send"), "failed: the settings directory is gone");
    EXPECT_EQ(jsonField(m.payload, "mode"), "heat") << "no state of defaults";
    ASSERT_TRUE(waitLog("^the settings directory .* is gone", at)) << log;

    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    int written = 0;
    for (const auto& [name, bytes] : defaultFiles()) {
        if (written++ == 6) std::this_thread::sleep_for(300ms);
        writeSetting(name, bytes);
    }
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
    EXPECT_EQ(jsonField(m.payload, "temperature"), "77") << m.payload;
    EXPECT_EQ(jsonField(m.payload, "mode"), "off") << m.payload;  // no power file: off
    EXPECT_EQ(jsonField(m.payload, "last_send"), "none");
    EXPECT_EQ(jsonField(m.payload, "changed_by"), "command line");
    ASSERT_TRUE(waitLog("^the settings directory .* is back$", at)) << log;
    EXPECT_EQ(log.find("cannot read the settings"), std::string::npos) << log;

    // And it is watched again.
    writeSetting("tempf", "70\n");
    ASSERT_TRUE(client->waitFor(T + "/state", m, from)) << log;
    EXPECT_EQ(jsonField(m.payload, "temperature"), "70") << m.payload;
}

TEST_F(MqttBridgeTest, SendsHomeAssistantsInfraredCommands) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    size_t at = 0;
    // Home Assistant's timings already hold their repeats: repeat_count
    // only says how many, and the timings go out once.
    client->publish(T + "/ir/send", R"({"timings":[9000,-4500,560,-560,560],"repeat_count":2})");
    ASSERT_TRUE(waitLog("^sent 5 timings at 38000 Hz through simulated GPIO 27$", at)) << log;
    EXPECT_EQ(countLines("^simulated GPIO 27: "), 1) << log;
    // The wave as played, mark for mark.
    const auto capture = std::make_unique<Capture>();
    ASSERT_EQ(readCapture(readFile(vcd).c_str(), *capture), CAPTURE_VCD);
    const int32_t sent[] = {9000, 4500, 560, 560, 560};
    ASSERT_GE(capture->count, 5);  // and the silence after it
    EXPECT_LE(capture->count, 6) << "the timings sent more than once";
    // Within a carrier cycle and what whole cycles lose on a long mark.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(capture->durations[i], sent[i], 27 + sent[i] / 50) << i;
    EXPECT_TRUE(settingFiles().empty());
}

// A CA, the broker's certificate for 127.0.0.1, a CA of no one's, and the
// password and ACL files, in the test's folder; the broker then takes TLS.
void makeTlsFiles(const std::string& d) {
    const std::string make =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=irbeam-test-ca"
        " -keyout ca.key -out ca.crt"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key"
        " -out server.csr"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
        " -extfile san -out server.crt"
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca"
        " -keyout other.key -out other.crt"
        " && : > passwd && mosquitto_passwd -b passwd irbeam right && mosquitto_passwd -b passwd"
        " ha hapass && chmod 644 passwd"
        " && printf 'user irbeam\\ntopic readwrite irbeam/#\\ntopic readwrite homeassistant/#\\n"
        "user ha\\ntopic readwrite #\\n' > acl) >/dev/null 2>&1";
    ASSERT_EQ(std::system(("(" + make).c_str()), 0);
}

// Seconds of CPU that a process has used.
double cpuSeconds(int pid) {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The name in parentheses has no blanks here; utime and stime are 14th and 15th.
    for (int i = 0; i < 13; ++i) stat >> field;
    long long user = 0, system = 0;
    stat >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(MqttBridgeTest, TlsPasswordsAndTheirFailures) {
    broker.secured = true;
    const std::string d = root;
    ASSERT_NO_FATAL_FAILURE(makeTlsFiles(d));
    broker.start();
    Client ha(broker.port, "ha", "hapass");
    writeFile(d + "/password", "wrong\n");
    chmod((d + "/password").c_str(), 0600);

    // The wrong CA: a clear line, and the bridge tries again.
    writeConfig("mqtt_username = irbeam\nmqtt_password_file = " + d +
                    "/password\nmqtt_ca_file = " + d + "/other.crt\n",
                broker.tlsPort);
    startBridge();
    size_t at = 0, from = 0;
    ASSERT_TRUE(waitLog("certificate verify failed", at)) << log;
    ASSERT_TRUE(waitLog("certificate verify failed", at)) << "no retry\n" << log;
    stopChild(bridge);

    // The right CA, the wrong password.
    writeConfig("mqtt_username = irbeam\nmqtt_password_file = " + d +
                    "/password\nmqtt_ca_file = " + d + "/ca.crt\n",
                broker.tlsPort);
    startBridge();
    at = 0;
    ASSERT_TRUE(waitLog("refused the connection: .*[Nn]ot authori[sz]ed", at)) << log;
    ASSERT_TRUE(waitLog("refused the connection", at)) << "no retry\n" << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos) << "the password is in the log";
    stopChild(bridge);

    // Both right: the device appears, and commands work through TLS.
    writeFile(d + "/password", "right\n");
    startBridge();
    Message m;
    ASSERT_TRUE(ha.waitFor(T + "/state", m, from)) << log;
    ha.publish(T + "/set/mode", "cool");
    at = 0;
    ASSERT_NE(sentFrame(at), "none") << log;
    stopChild(bridge);

    // The system's certificates (OpenSSL's file here the test's CA): back
    // after every restart of the broker.
    writeConfig("mqtt_username = irbeam\nmqtt_password_file = " + d + "/password\nmqtt_tls = on\n",
                broker.tlsPort);
    const std::string caFile = d + "/ca.crt";
    startBridge([caFile] { setenv("SSL_CERT_FILE", caFile.c_str(), 1); });
    at = 0;
    ASSERT_TRUE(waitLog("^connected to ", at)) << log;
    for (int restart = 1; restart <= 3; ++restart) {
        broker.stop();
        ASSERT_NO_FATAL_FAILURE(broker.start());
        ASSERT_TRUE(waitLog("^connected to ", at)) << "restart " << restart << "\n" << log;
    }
    EXPECT_EQ(log.find("Invalid function arguments"), std::string::npos) << log;
    stopChild(bridge);

    // A password that others can read, a password in plain text to another
    // host: the bridge refuses to start.
    chmod((d + "/password").c_str(), 0640);
    RunResult r = runProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", d + "/irbeam.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can be read by group or others"), std::string::npos) << r.err;
    chmod((d + "/password").c_str(), 0600);
    writeFile(d + "/irbeam.conf",
              "mqtt_host = 192.0.2.1\nmqtt_username = irbeam\n"
              "mqtt_password_file = " +
                  d + "/password\n");
    r = runProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", d + "/irbeam.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unencrypted"), std::string::npos) << r.err;
    writeFile(d + "/irbeam.conf", "unit_id = x\n");
    r = runProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", d + "/irbeam.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no mqtt_host"), std::string::npos) << r.err;
}

// The broker gone while the retries come, over TLS and plain TCP: each
// refused attempt is one line and waits out its back-off, the bridge idles
// meanwhile (libmosquitto's TLS handshake took a refused socket for a good
// one and the bridge spun on it), and it is back within its next wait once
// the broker is.
TEST_F(MqttBridgeTest, RefusedConnectionsBackOffAndAreToldOverTlsAndPlainTcp) {
    broker.secured = true;
    const std::string d = root;
    ASSERT_NO_FATAL_FAILURE(makeTlsFiles(d));
    writeFile(d + "/password", "right\n");
    chmod((d + "/password").c_str(), 0600);
    const std::string login = "mqtt_username = irbeam\nmqtt_password_file = " + d + "/password\n";
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain TCP");
        ASSERT_NO_FATAL_FAILURE(broker.start());
        writeConfig(login + (tls ? "mqtt_ca_file = " + d + "/ca.crt\n" : ""),
                    tls ? broker.tlsPort : broker.port);
        startBridge();
        size_t at = 0;
        ASSERT_TRUE(waitLog("^connected to ", at)) << log;
        broker.stop();
        const std::string refused =
            "^cannot connect to 127.0.0.1 port [0-9]+: (Connection refused|no connection was "
            "made)$";
        ASSERT_TRUE(waitLog(refused, at)) << log;
        const double cpuBefore = cpuSeconds(bridge.pid);
        const auto t0 = Clock::now();
        ASSERT_TRUE(waitLog(refused, at)) << log;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // The second wait is 1 to 2 s: nothing spins through it.
        EXPECT_GE(wall, 0.9);
        EXPECT_LT(cpuSeconds(bridge.pid) - cpuBefore, 0.2 * wall) << "over " << wall << " s";
        EXPECT_EQ(countLines(refused), 2) << log;
        ASSERT_NO_FATAL_FAILURE(broker.start());
        ASSERT_TRUE(waitLog("^connected to ", at, nullptr, 10s)) << log;
        stopChild(bridge);
        broker.stop();
    }
}

class MqttBridgeStart : public SettingsDirTest {
protected:
    RunResult runBridgeWith(const std::string& config) {
        writeFile(root + "/irbeam.conf", "mqtt_host = 127.0.0.1\n" + config);
        return runProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", root + "/irbeam.conf"});
    }
};

// Nothing wrong in the configuration, the password or the settings directory
// reaches the broker: each stops the start with its reason.
TEST_F(MqttBridgeStart, AWrongConfigurationPasswordOrDirectoryStopsTheStart) {
    const std::string password = root + "/password";
    const struct {
        std::string config;
        std::string password;  // "fifo": a FIFO in its place
        std::string reason;
    } cases[] = {
        {"unit_name = K\xfc"
         "che\n",
         "", "irbeam.conf:2: the line is not UTF-8 text.\n"},
        {"\ndiscovery_prefix = h\xe4\n", "", "irbeam.conf:3: the line is not UTF-8 text.\n"},
        {"mqtt_keepalive = 4\n", "",
         "irbeam.conf:2: mqtt_keepalive must be seconds from 5 to 65535, not \"4\".\n"},
        {"mqtt_username = u\nmqtt_password_file = " + password + "\n", "fifo",
         password + " is not a regular file\n"},
        {"mqtt_username = u\nmqtt_password_file = " + password + "\n", std::string(65536, 'p'),
         password + ": the password is longer than 65535 bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        unlink(password.c_str());
        if (c.password == "fifo") {
            mkfifo(password.c_str(), 0600);
        } else if (!c.password.empty()) {
            writeFile(password, c.password);
            chmod(password.c_str(), 0600);
        }
        const RunResult r = runBridgeWith(c.config);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // A settings directory that is not there: irbeam's own words, and
    // nothing made.
    const std::string missing = root + "/missing/";
    RunResult r = runBridgeWith("settings_dir = " + missing + "\n");
    EXPECT_EQ(r.status, 1);
    const RunResult irbeam = runProgram(ownProgram(IRBEAM_BIN), {"-t", "70"}, [this] {
        setenv("IRBEAM_CONFIG", (root + "/irbeam.conf").c_str(), 1);
    });
    EXPECT_EQ(irbeam.status, 1);
    EXPECT_EQ(r.err, irbeam.err);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(MqttBridgeStart, ANamedReceiverThatCannotReceiveStopsTheStart) {
    const std::string& d = root;
    const std::pair<const char*, const char*> cases[] = {
        {"/nonexistent/lirc7", "can't open LIRC device /nonexistent/lirc7"},
        {"/dev/null", "LIRC device /dev/null: not a LIRC device"},
    };
    for (const auto& [device, reason] : cases) {
        writeFile(d + "/irbeam.conf",
                  std::string("mqtt_host = 127.0.0.1\nlirc_receiver = ") + device + "\n");
        const RunResult r = runProgram(ownProgram(IRBEAM_MQTT_BIN), {"-c", d + "/irbeam.conf"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

}  // namespace
