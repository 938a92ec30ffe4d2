// What the network emitters cost, through the tests' stand-ins:
//   blaster_bench MOSQUITTO BRIDGE IRBEAM PYTHON3 STANDINS SCRATCH_DIR
// For the local emitter (simulated GPIO) and each blaster (a Broadlink RM
// on UDP loopback, a Tasmota and a zigbee2mqtt on the broker):
// 1. irbeam's run time, from start to exit, over 20 runs;
// 2. the bridge's time from a command's publish to the emitter's receipt of
//    its frame, over 100 commands;
// 3. the bridge's memory after them: private dirty pages and peak RSS;
// 4. every system call the bridge makes while idle for 60 s (strace).
// Not a test: the figures go in the README.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("%-44s none\n", what);
        return;
    }
    const auto at = [&v](size_t percent) {
        return v[std::min(v.size() - 1, v.size() * percent / 100)];
    };
    std::printf("%-44s median %7.1f ms   90th %7.1f ms   (%zu)\n", what, at(50), at(90), v.size());
}

// A Tasmota that answers every IRsend at once.
struct TasmotaStandIn {
    explicit TasmotaStandIn(uint16_t port)
        : client(port), thread([this] {
              size_t from = 0;
              Message m;
              while (!stopping)
                  if (client.waitFor("cmnd/blaster/IRsend", m, from, {}, 50ms))
                      client.publish("stat/blaster/RESULT", R"({"IRSend":"Done"})", false, 0);
          }) {}
    ~TasmotaStandIn() {
        stopping = true;
        thread.join();
    }
    MqttClient client;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct Kind {
    const char* name;
    std::string config;  // the emitter's lines
    const char* topic;   // where an MQTT blaster gets the frame; null: Broadlink's datagrams
};

int runOnce(const std::string& irbeam, int t) {
    Proc p = spawn({irbeam, "-t", std::to_string(t)});
    int status = 0;
    waitpid(p.pid, &status, 0);
    close(p.errFd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: blaster_bench MOSQUITTO BRIDGE IRBEAM PYTHON3 STANDINS SCRATCH_DIR\n");
        return 2;
    }
    const std::string bridgeProgram = argv[2], irbeam = argv[3], dir = argv[6];
    MqttBroker broker;
    broker.program = argv[1];
    broker.dir = dir;
    // Without it the broker holds a small packet to a client that has not
    // yet acknowledged the one before (Nagle's algorithm against delayed
    // ACKs): some 40 ms on every hop to a blaster, which is the broker's, not
    // the bridge's. The README gives both.
    if (std::getenv("BENCH_BROKER_DEFAULTS") == nullptr) broker.extra = "set_tcp_nodelay true\n";
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    setenv("IRBEAM_CONFIG", (dir + "/irbeam.conf").c_str(), 1);
    Proc broadlink = spawn({argv[4], std::string(argv[5]) + "/broadlink_rm.py",
                            dir + "/broadlink.port", dir + "/broadlink.log", "5f36", "ok"},
                           true);
    std::this_thread::sleep_for(1s);
    std::string port;
    std::getline(std::ifstream(dir + "/broadlink.port"), port);
    TasmotaStandIn tasmota(broker.port);
    MqttClient watcher(broker.port);
    const Kind kinds[] = {
        {"local (simulated GPIO)", "", nullptr},
        {"broadlink",
         "emitter = broadlink\nbroadlink_host = 127.0.0.1\nbroadlink_port = " + port + "\n",
         nullptr},
        {"tasmota", "emitter = tasmota\ntasmota_topic = blaster\n", "cmnd/blaster/IRsend"},
        {"zigbee2mqtt", "emitter = zigbee2mqtt\nzigbee2mqtt_device = blaster\n",
         "zigbee2mqtt/blaster/set"},
    };
    for (const Kind& kind : kinds) {
        std::printf("--- %s\n", kind.name);
        std::system(("rm -rf " + dir + "/ac_save && mkdir -p " + dir + "/ac_save").c_str());
        writeText(dir + "/irbeam.conf",
                  "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker.port) +
                      "\nunit_id = bench\nsettings_dir = " + dir + "/ac_save/\n" + kind.config);
        std::vector<double> runs;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            if (runOnce(irbeam, 61 + i) != 0) std::printf("irbeam failed\n");
            runs.push_back(ms(Clock::now() - start));
        }
        report("irbeam, start to exit:", runs);

        Proc bridge = spawn({bridgeProgram});
        std::string line;
        Clock::time_point at;
        if (!nextLine(bridge, "connected", line, at)) {
            std::fprintf(stderr, "the bridge did not connect:\n%s\n", bridge.text.c_str());
            return 1;
        }
        memory(bridge.pid, "bridge at start:");
        MqttClient pub(broker.port, nullptr, nullptr, false);
        std::this_thread::sleep_for(300ms);
        std::vector<double> latencies;
        size_t from = watcher.count();
        // What the stand-in told of irbeam's runs is not the bridge's.
        while (nextLine(broadlink, "send ", line, at, 300ms)) {
        }
        for (int i = 0; i < 100; ++i) {
            const auto sent = Clock::now();
            pub.publish("irbeam/bench/set/temperature", std::to_string(61 + i % 26), false, 0);
            Message m;
            bool got;
            if (kind.topic != nullptr) {
                got = watcher.waitFor(kind.topic, m, from, {}, 5s);
                at = m.at;
            } else if (kind.config.empty()) {
                got = nextLine(bridge, "sent ", line, at);
            } else {
                got = nextLine(broadlink, "send ", line, at);
            }
            if (!got) break;
            latencies.push_back(ms(at - sent));
            std::this_thread::sleep_for(200ms);
        }
        report(kind.config.empty() ? "bridge, publish to the log's \"sent\":"
                                   : "bridge, publish to the emitter's receipt:",
               latencies);
        memory(bridge.pid, "bridge after 100 commands:");

        const std::string trace = dir + "/idle.strace";
        std::this_thread::sleep_for(1s);
        Proc strace = spawn({"strace", "-f", "-tt", "-o", trace, "-p", std::to_string(bridge.pid)});
        std::this_thread::sleep_for(60s);
        kill(strace.pid, SIGINT);
        waitpid(strace.pid, nullptr, 0);
        int calls = 0;
        std::ifstream in(trace);
        for (std::string l; std::getline(in, l);)
            if (l.find("attached") == std::string::npos &&
                l.find("detached") == std::string::npos && l.find("resumed>") == std::string::npos)
                ++calls;
        std::printf("%-44s %d system calls\n", "bridge idle for 60 s:", calls);
        kill(bridge.pid, SIGTERM);
        waitpid(bridge.pid, nullptr, 0);
    }
    kill(broadlink.pid, SIGTERM);
    waitpid(broadlink.pid, nullptr, 0);
    return 0;
}
