// irbeam-mqtt's costs on the simulated GPIO, against a broker of its own:
//   bridge_bench MOSQUITTO BRIDGE IRBEAM MOSQUITTO_SUB SCRATCH_DIR
// 1. From a lone command's publish to the start of its frame, over 200
//    commands, beside the naive bridge (mosquitto_sub piped into one irbeam
//    run per message). A frame starts when the simulator says so on standard
//    error. Then Home Assistant's changes of two and three messages (the
//    frames each gives, and how far apart their messages arrive) and a
//    slider's stream.
// 2. Idle for 60 s: every system call the bridge makes (strace).
// 3. Memory idle and after 10000 commands: private dirty pages and peak RSS.
// 4. 100000 refused commands: the log lines they cost, and memory before and
//    after them.
// Not a test: the figures go in the README.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "mqtt_broker.h"
#include "mqtt_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Latencies {
    std::vector<double> ms;
    void report(const char* what) {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) {
            std::printf("%-40s no frames\n", what);
            return;
        }
        const auto at = [this](size_t percent) {
            return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
        };
        std::printf("%-40s median %7.1f ms   90th %7.1f ms   99th %7.1f ms   (%zu frames)\n", what,
                    at(50), at(90), at(99), ms.size());
    }
};

// The benchmark's publisher: at QoS 0, subscribed to nothing.
struct Publisher : MqttClient {
    explicit Publisher(uint16_t port) : MqttClient(port, nullptr, nullptr, false) {}
    void send(const std::string& topic, const std::string& payload) {
        publish(topic, payload, false, 0);
    }
};

// From each publish to the start of the frame it caused; `ends` names the
// line that the frame's end gives, after which the next command goes.
Latencies measure(Publisher& pub, Proc& p, const std::string& topic, const char* ends, int n) {
    Latencies l;
    for (int i = 0; i < n; ++i) {
        std::string line;
        Clock::time_point at, started;
        const auto sent = Clock::now();
        pub.send(topic, std::to_string(61 + i % 26));
        if (!nextLine(p, "simulated GPIO 27: wave starts", line, started) ||
            !nextLine(p, ends, line, at))
            break;
        l.ms.push_back(std::chrono::duration<double, std::milli>(started - sent).count());
        std::this_thread::sleep_for(150ms);
    }
    return l;
}

// How many frames start within `quietMs` of the last.
int framesWithin(Proc& p, std::chrono::milliseconds quietMs,
                 std::vector<Clock::time_point>* at = nullptr) {
    int frames = 0;
    std::string line;
    Clock::time_point t;
    while (nextLine(p, "simulated GPIO 27: wave starts", line, t, quietMs)) {
        ++frames;
        if (at) at->push_back(t);
    }
    return frames;
}

// Home Assistant's changes of several messages, each published once the
// one before is written: the frames each change gives, and how far apart
// its messages arrive at another subscriber (what the window must cover).
void homeAssistantsChanges(Publisher& pub, Proc& bridge, MqttClient& watcher) {
    using Messages = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        Messages (*messages)(int i);
    } kinds[] = {
        {"HA mode change (power, mode):",
         [](int i) {
             return Messages{{"power", "ON"}, {"mode", i % 2 ? "cool" : "heat"}};
         }},
        {"HA temperature with a mode (3 messages):",
         [](int i) {
             return Messages{{"power", "ON"},
                             {"mode", i % 2 ? "cool" : "heat"},
                             {"temperature", std::to_string(61 + i)}};
         }},
    };
    constexpr int CHANGES = 20;
    for (const auto& kind : kinds) {
        int frames = 0;
        std::vector<double> gaps;
        for (int i = 0; i < CHANGES; ++i) {
            const size_t from = watcher.count();
            for (const auto& [field, value] : kind.messages(i))
                pub.send("irbeam/bench/set/" + field, value);
            frames += framesWithin(bridge, 600ms);
            std::vector<Message> got = watcher.since(from);
            got.erase(std::remove_if(got.begin(), got.end(),
                                     [](const Message& m) {
                                         return m.topic.rfind("irbeam/bench/set/", 0) != 0;
                                     }),
                      got.end());
            for (size_t m = 1; m < got.size(); ++m)
                gaps.push_back(
                    std::chrono::duration<double, std::milli>(got[m].at - got[m - 1].at).count());
        }
        std::sort(gaps.begin(), gaps.end());
        std::printf(
            "%-40s %d frames for %d changes; messages apart median %.2f ms, at most %.2f ms\n",
            kind.what, frames, CHANGES, gaps.empty() ? 0 : gaps[gaps.size() / 2],
            gaps.empty() ? 0 : gaps.back());
    }
    // A slider: a temperature every 10 ms for a second, the frames' starts
    // read as they come.
    std::vector<Clock::time_point> starts;
    int frames = 0;
    for (int i = 0; i < 100; ++i) {
        pub.send("irbeam/bench/set/temperature", std::to_string(61 + i % 26));
        frames += framesWithin(bridge, 10ms, &starts);
    }
    frames += framesWithin(bridge, 600ms, &starts);
    double longest = 0;
    for (size_t i = 1; i < starts.size(); ++i)
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
    std::printf("%-40s %d frames, at most %.0f ms apart\n", "a stream of 100 in 1 s:", frames,
                longest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bridge_bench MOSQUITTO BRIDGE IRBEAM MOSQUITTO_SUB DIR\n");
        return 2;
    }
    const std::string dir = argv[5];
    MqttBroker broker;
    broker.program = argv[1];
    broker.dir = dir;
    const uint16_t port = broker.port;
    writeText(dir + "/irbeam.conf", "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(port) +
                                        "\nunit_id = bench\nsettings_dir = " + dir + "/ac_save/\n");
    std::system(("rm -rf " + dir + "/ac_save && mkdir -p " + dir + "/ac_save").c_str());
    setenv("IRBEAM_CONFIG", (dir + "/irbeam.conf").c_str(), 1);
    setenv("IRBEAM_SIM_MARK_START", "1", 1);
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.readLog().c_str());
        return 1;
    }
    Proc bridge = spawn({argv[2]});
    std::string line;
    Clock::time_point at;
    if (!nextLine(bridge, "connected", line, at)) {
        std::fprintf(stderr, "the bridge did not connect:\n%s\n", bridge.text.c_str());
        return 1;
    }
    memory(bridge.pid, "bridge at start");
    {
        Publisher pub(port);
        std::this_thread::sleep_for(300ms);
        measure(pub, bridge, "irbeam/bench/set/temperature", "sent ", 200)
            .report("irbeam-mqtt: publish to frame start");
        MqttClient watcher(port);
        std::this_thread::sleep_for(300ms);
        homeAssistantsChanges(pub, bridge, watcher);

        // The naive bridge: one irbeam run per message.
        const std::string naive =
            std::string(argv[4]) + " -h 127.0.0.1 -p " + std::to_string(port) +
            " -t naive/temperature | while read t; do " + argv[3] + " -t \"$t\"; echo done; done";
        // Its frames' lines arrive on standard error, its "done" on standard
        // output: both through one pipe.
        Proc merged = spawn({"sh", "-c", "(" + naive + ") 2>&1"}, true);
        std::this_thread::sleep_for(500ms);
        measure(pub, merged, "naive/temperature", "done", 200)
            .report("mosquitto_sub | irbeam: publish to frame start");
        std::system("pkill -f 'naive/temperature' >/dev/null 2>&1");
        stop(merged);
    }
    memory(bridge.pid, "bridge after 400 commands");

    // Idle: every system call for 60 s.
    const std::string trace = dir + "/idle.strace";
    Proc strace = spawn({"strace", "-f", "-tt", "-o", trace, "-p", std::to_string(bridge.pid)});
    std::this_thread::sleep_for(60s);
    stop(strace, SIGINT);
    std::ifstream in(trace);
    int calls = 0;
    std::string calls_text;
    for (std::string l; std::getline(in, l);) {
        if (l.find("attached") != std::string::npos || l.find("detached") != std::string::npos ||
            l.find("resumed>") != std::string::npos)
            continue;
        ++calls;
        calls_text += "    " + l.substr(0, 110) + "\n";
    }
    std::printf("%-40s %d system calls\n%s", "bridge idle for 60 s:", calls, calls_text.c_str());
    memory(bridge.pid, "bridge idle");

    {
        Publisher pub(port);
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 10000; ++i) {
            pub.send("irbeam/bench/set", "{\"temperature\":" + std::to_string(61 + i % 26) + "}");
            if (i % 100 == 99) std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(3s);
    }
    memory(bridge.pid, "bridge after 10000 more commands");

    // A plug flapping across both thresholds as fast as the broker passes
    // it on: the state publishes that 100000 readings cause, and memory, in
    // a bridge of its own that reads the plug.
    stop(bridge);
    std::ofstream(dir + "/irbeam.conf", std::ios::app) << "power_sensor_topic = bench_plug/power\n";
    bridge = spawn({argv[2]});
    if (!nextLine(bridge, "connected", line, at)) {
        std::fprintf(stderr, "the bridge did not connect again:\n%s\n", bridge.text.c_str());
        return 1;
    }
    memory(bridge.pid, "a plug's bridge before 100000 readings");
    {
        Publisher pub(port);
        MqttClient watcher(port);
        std::this_thread::sleep_for(300ms);
        const size_t from = watcher.count();
        const auto start = Clock::now();
        for (int i = 0; i < 100000; ++i) {
            pub.send("bench_plug/power", i % 2 ? "2" : "150");
            if (i % 1000 == 999) std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(3s);
        long states = 0;
        for (const Message& m : watcher.since(from)) states += m.topic == "irbeam/bench/state";
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-40s %ld state publishes in %.1f s\n", "100000 power readings:", states,
                    seconds);
    }
    memory(bridge.pid, "a plug's bridge after 100000 readings");

    // A flood of refused commands: lines in the log and memory.
    while (nextLine(bridge, "", line, at, 100ms)) {
    }
    memory(bridge.pid, "bridge before 100000 refused commands");
    {
        Publisher pub(port);
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 100000; ++i) {
            pub.send("irbeam/bench/set/mode", "freeze");
            if (i % 1000 == 999) std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(3s);
    }
    // Each refusal is told: in a line of its own, or in a count.
    int refusedLines = 0;
    long told = 0;
    while (nextLine(bridge, "refused ", line, at, 1500ms)) {
        ++refusedLines;
        told += line.find(" more on ") != std::string::npos ? std::atol(line.c_str() + 8) : 1;
    }
    memory(bridge.pid, "bridge after 100000 refused commands");
    std::printf("%-40s %d log lines telling %ld refusals\n",
                "100000 refused commands:", refusedLines, told);
    stop(bridge);
    broker.stop();
    return 0;
}
