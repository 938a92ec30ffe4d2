#include "mqtt_broker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string configOf(const MqttBroker& b) {
    // Floods reach the bridge whole.
    std::string conf =
        "user root\nper_listener_settings false\nmax_queued_messages 0\n"
        "max_inflight_messages 0\n";
    conf += "listener " + std::to_string(b.port) + " 127.0.0.1\n";
    if (!b.secured) return conf + "allow_anonymous true\n" + b.extra;
    conf += "listener " + std::to_string(b.tlsPort) + " 127.0.0.1\n";
    conf += "cafile " + b.dir + "/ca.crt\ncertfile " + b.dir + "/server.crt\nkeyfile " + b.dir +
            "/server.key\n";
    return conf + "allow_anonymous false\npassword_file " + b.dir + "/passwd\nacl_file " + b.dir +
           "/acl\n";
}

}  // namespace

bool portOpen(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return open;
}

bool MqttBroker::start(std::chrono::milliseconds patience) {
    const std::string conf = dir + "/mosquitto.conf";
    std::ofstream(conf) << configOf(*this);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The test's own sockets stay its own: a broker holding a client's
    // socket would keep that connection open after the client closes it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> argv = {program, "-c", conf};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        pid = -1;
        close(fds[0]);
        return false;
    }
    logFd = fds[0];
    fcntl(logFd, F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!portOpen(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return portOpen(port);
}

void MqttBroker::stop() {
    if (pid <= 0) return;
    readLog();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(logFd);
    pid = -1;
    logFd = -1;
}

const std::string& MqttBroker::readLog() {
    char buf[4096];
    ssize_t n;
    while (pid > 0 && (n = read(logFd, buf, sizeof buf)) > 0)
        log.append(buf, static_cast<size_t>(n));
    return log;
}

size_t MqttBroker::logCount(const std::string& text) {
    readLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}
