// Many bridges on one broker, as a building with one Pi per room has them:
//   fleet_bench MOSQUITTO BRIDGE DIR [N [DOWN_S]]
// Starts N bridges (simulated GPIO, each its own unit and settings
// directory; 50 by default) on one local mosquitto, then stops the broker
// for DOWN_S seconds (10 by default: a restart of the broker's service or
// app; 0 for one at once) and reports the time until all are connected
// again, the most connections made in any one second, each bridge's memory
// and the broker's CPU time. Not a test: the figures go in the README.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "mqtt_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads every bridge's standard error for up to `limit`; each "connected to"
// line is stamped with the time it was read. Returns when every bridge has
// connected `want` times in all.
void follow(std::vector<Proc>& bridges, std::vector<std::vector<Clock::time_point>>& connects,
            size_t want, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::vector<pollfd> fds;
    for (const Proc& b : bridges) fds.push_back({b.errFd, POLLIN, 0});
    for (;;) {
        bool all = true;
        for (const auto& c : connects) all = all && c.size() >= want;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (all || left.count() <= 0) return;
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        const auto now = Clock::now();
        for (size_t i = 0; i < bridges.size(); ++i) {
            char buf[4096];
            ssize_t n;
            while ((n = read(bridges[i].errFd, buf, sizeof buf)) > 0)
                bridges[i].text.append(buf, static_cast<size_t>(n));
            size_t end;
            while ((end = bridges[i].text.find('\n')) != std::string::npos) {
                if (bridges[i].text.rfind("connected to ", 0) == 0) connects[i].push_back(now);
                bridges[i].text.erase(0, end + 1);
            }
        }
    }
}

long kib(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: fleet_bench MOSQUITTO BRIDGE DIR [N [DOWN_S]]\n");
        return 2;
    }
    const std::string dir = argv[3];
    const int n = argc >= 5 ? std::atoi(argv[4]) : 50;
    const int down = argc == 6 ? std::atoi(argv[5]) : 10;
    MqttBroker broker;
    broker.program = argv[1];
    broker.dir = dir;
    const uint16_t port = broker.port;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.readLog().c_str());
        return 1;
    }
    std::vector<Proc> bridges;
    for (int i = 0; i < n; ++i) {
        const std::string room = dir + "/room" + std::to_string(i);
        std::system(("rm -rf " + room + " && mkdir -p " + room + "/ac_save").c_str());
        std::ofstream(room + "/irbeam.conf")
            << "mqtt_host = 127.0.0.1\nmqtt_port = " << port << "\nunit_id = room" << i
            << "\nsettings_dir = " << room << "/ac_save/\n";
        bridges.push_back(spawn({argv[2], "-c", room + "/irbeam.conf"}));
    }
    std::vector<std::vector<Clock::time_point>> connects(bridges.size());
    follow(bridges, connects, 1, 60s);
    size_t online = 0;
    for (const auto& c : connects) online += c.empty() ? 0u : 1u;
    std::printf("%-44s %zu of %d\n", "bridges connected at the start:", online, n);
    std::this_thread::sleep_for(2s);

    long dirtyTotal = 0, dirtyMost = 0, rssTotal = 0, rssMost = 0;
    for (const Proc& b : bridges) {
        const long dirty = kib(b.pid, "smaps_rollup", "Private_Dirty:");
        const long rss = kib(b.pid, "status", "VmRSS:");
        dirtyTotal += dirty;
        rssTotal += rss;
        dirtyMost = std::max(dirtyMost, dirty);
        rssMost = std::max(rssMost, rss);
    }
    std::printf("%-44s Private_Dirty %ld KiB (most %ld)   VmRSS %ld KiB (most %ld)\n",
                "memory per bridge, on average:", dirtyTotal / n, dirtyMost, rssTotal / n, rssMost);

    // The broker restarts: every bridge sees its connection end at once.
    broker.stop();
    std::this_thread::sleep_for(std::chrono::seconds(down));
    const auto restarted = Clock::now();
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start again\n");
        return 1;
    }
    const double cpuBefore = cpuSeconds(broker.pid);
    follow(bridges, connects, 2, 120s);
    Clock::time_point last = restarted;
    std::map<long, int> perSecond;
    size_t back = 0;
    for (const auto& c : connects) {
        if (c.size() < 2) continue;
        ++back;
        last = std::max(last, c[1]);
        for (size_t k = 1; k < c.size(); ++k)
            ++perSecond[std::chrono::duration_cast<std::chrono::seconds>(c[k] - restarted).count()];
    }
    const double cpu = cpuSeconds(broker.pid) - cpuBefore;
    int peak = 0;
    for (const auto& [second, count] : perSecond) peak = std::max(peak, count);
    std::printf("%-44s %d s\n", "the broker was down for:", down);
    std::printf("%-44s %zu of %d, the last %.1f s after the broker was back\n",
                "connected again:", back, n,
                std::chrono::duration<double>(last - restarted).count());
    std::printf("%-44s %d (at most half of N: %d)\n", "most connections in one second:", peak,
                n / 2);
    std::printf("%-44s", "connections per second after it was back:");
    for (const auto& [second, count] : perSecond) std::printf(" %lds:%d", second, count);
    std::printf("\n%-44s %.2f s\n", "broker CPU until all were back:", cpu);
    for (Proc& b : bridges) stop(b);
    broker.stop();
    return back == static_cast<size_t>(n) ? 0 : 1;
}
