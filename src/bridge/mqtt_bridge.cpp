// The loop: the stop signals, the settings directory, the receiver and the
// broker's socket in one poll(), then the link serviced on every pass and
// what the core says is due done, one send at most per pass, so that
// nothing holds the link for longer than one part of a signal.
#include "mqtt_bridge.h"

#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#ifdef IRBEAM_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "bridge_events.h"
#include "elapsed.h"
#include "log_line.h"
#include "settings_edit.h"
#include "settings_watch.h"

namespace {

// systemd's service manager, where it runs the bridge: ready, alive, stopping.
// Without systemd (or a build without it) these do nothing.
#ifdef IRBEAM_SYSTEMD
void notify(const char* state) { sd_notify(0, state); }
long long watchdogMs() {
    uint64_t us = 0;
    return sd_watchdog_enabled(0, &us) > 0 ? static_cast<long long>(us / 1000) : 0;
}
#else
void notify(const char*) {}
long long watchdogMs() { return 0; }
#endif

void pingWatchdog(Bridge& b, long long now) {
    // Any wake-up a quarter of the interval after the last ping pings again,
    // so that an idle bridge wakes for the keep-alive alone when the
    // watchdog's interval is long enough.
    if (b.watchdog != 0 && now - b.alivePing >= b.watchdog / 4) {
        notify("WATCHDOG=1");
        b.alivePing = now;
    }
}

int pollTimeout(const Bridge& b, long long now) {
    long long due = earliestDue(coreDue(b.core), linkDue(b.link));
    due = earliestDue(earliestDue(due, irPortDue(b.port)), refusalCountDue(b.refusals));
    due = earliestDue(earliestDue(due, emitterDue(b.port.emitter)), b.resolveAt);
    if (b.watchdog != 0) due = earliestDue(due, b.alivePing + b.watchdog / 2);
    if (due == 0) return -1;
    return due <= now ? 0 : static_cast<int>(due - now);
}

void takeSignal(Bridge& b, int signalFd) {
    signalfd_siginfo info;
    if (read(signalFd, &info, sizeof info) != sizeof info) return;
    notify("STOPPING=1");
    const int dropped = coreStop(b.core, monotonicMs());
    linkStopping(b.link);
    if (dropped > 0) logLine(PRIORITY_WARNING, "stopping: %d infrared signals not sent\n", dropped);
}

// What the loop polls: only what is open has a place.
enum Source : uint8_t { SIGNALS, WATCH, RECEIVER, LINK, EMITTER, LOOKUP, SOURCES };

struct PollSet {
    pollfd fds[SOURCES];
    Source sources[SOURCES];
    int count;
    short ready[SOURCES];  // each source's revents
};

void add(PollSet& set, Source source, int fd, short events) {
    if (fd < 0) return;
    set.fds[set.count] = {fd, events, 0};
    set.sources[set.count++] = source;
}

PollSet pollSet(const Bridge& b, int signalFd) {
    PollSet set{};
    add(set, SIGNALS, signalFd, POLLIN);
    add(set, WATCH, b.watchFd, POLLIN);
    add(set, RECEIVER, b.port.receiver.fd, POLLIN);
    add(set, LINK, linkSocket(b.link), linkPollEvents(b.link));
    add(set, EMITTER, emitterSocket(b.port.emitter), POLLIN);
    if (b.resolving != nullptr) add(set, LOOKUP, resolvingFd(b.resolving), POLLIN);
    return set;
}

int loop(Bridge& b, int signalFd) {
    while (!coreStopped(b.core)) {
        PollSet set = pollSet(b, signalFd);
        const int n = poll(set.fds, static_cast<nfds_t>(set.count), pollTimeout(b, monotonicMs()));
        if (n < 0 && errno != EINTR) {
            logLine(PRIORITY_ERROR, "poll: %s\n", std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < set.count; ++i)
            set.ready[set.sources[i]] = n > 0 ? set.fds[i].revents : 0;
        const short* ready = set.ready;
        if ((ready[WATCH] & POLLIN) != 0) takeWatch(b);
        if ((ready[RECEIVER] & (POLLIN | POLLERR | POLLHUP)) != 0 &&
            !irReceive(b.port, captures(b), monotonicMs()))
            receiverFailed(b);
        const long long now = monotonicMs();
        linkPass(b.link, ready[LINK], now);
        if ((ready[EMITTER] & (POLLIN | POLLERR)) != 0) takeEmitterAnswer(b);
        runEmitterTimers(b, now);
        if ((ready[LOOKUP] & POLLIN) != 0) takeLookup(b, now);
        lookUpEmitter(b, now);
        // What the broker delivered before a stop signal is still taken, and
        // sent by the stop.
        if ((ready[SIGNALS] & POLLIN) != 0) takeSignal(b, signalFd);
        if (irPortTimers(b.port, captures(b), now)) receiverBack(b);
        logRefusalCounts(b, now);
        pingWatchdog(b, now);
        runDue(b);
    }
    return 0;
}

uint32_t seed() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint32_t>(monotonicMs()) ^ static_cast<uint32_t>(getpid());
    return value;
}

int start(Bridge& b, int signalFd) {
    const BridgeSetup& s = b.setup;
    Error error;
    if (!setUpTopics(b.topics, *s.mqtt, s.unitId)) {
        logLine(PRIORITY_ERROR, "base_topic and unit_id make too long a topic\n");
        return 1;
    }
    // At the start a run's frame may take as long as it takes.
    if (!readState(s.settingsDir, b.state, error, nullptr, STORE_LOCK_WAIT_MS) ||
        !irPortOpen(b.port, {s.emitter, s.transmitter, emitterPublisher(b)}, s.receiver, error)) {
        printError(error);
        return 1;
    }
    const LinkSetup link{s.mqtt, s.password, s.clientId,  s.unitId,
                         s.tls,  s.port,     s.keepalive, b.topics.availability};
    if (signalFd < 0 || !linkOpen(b.link, link, {&b, onConnected, onMessage, onPublished}, seed()))
        return 1;
    PowerRules power;
    power.present = s.mqtt->powerSensorTopic[0] != '\0';
    power.onWatts = s.mqtt->powerOnWatts;
    power.offWatts = s.mqtt->powerOffWatts;
    power.confirmMs = s.mqtt->powerConfirmSeconds * 1000LL;
    // A blaster elsewhere is out of the receiver's sight: no send waits for
    // an echo.
    coreStart(b.core, b.port.receiving && emitterSeenHere(b.port.emitter), power);
    bridgeBegin(b);
    b.watchFd = watchOpen(s.settingsDir);
    if (b.watchFd < 0)
        logLine(PRIORITY_WARNING,
                "cannot watch %s: %s; changes made there show at the next command\n", s.settingsDir,
                std::strerror(errno));
    b.watchdog = watchdogMs();
    b.alivePing = monotonicMs();
    // Ready once the settings are read and the client is set up: a broker
    // that is not there yet is the loop's to wait for.
    notify("READY=1");
    linkConnect(b.link, monotonicMs());
    return loop(b, signalFd);
}

}  // namespace

sigset_t bridgeStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    return stops;
}

int runBridge(const BridgeSetup& setup) {
    // The bridge holds the infrared queue: too large for a stack.
    std::unique_ptr<Bridge> bridge(new (std::nothrow) Bridge(setup));
    if (!bridge) {
        logLine(PRIORITY_ERROR, "cannot set up the bridge: out of memory\n");
        return 1;
    }
    Bridge& b = *bridge;
    b.link.mosq = nullptr;
    b.link.loaded = false;
    b.link.connectDone = -1;
    b.watchFd = -1;
    b.port.emitter.local.row = nullptr;
    b.port.emitter.local.fd = -1;
    b.port.emitter.broadlink.fd = -1;
    b.resolving = nullptr;
    b.port.receiver.fd = -1;
    const sigset_t stops = bridgeStopSignals();
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    const int status = start(b, signalFd);
    irPortClose(b.port);
    if (b.resolving != nullptr) resolveAbandon(b.resolving);
    if (b.watchFd >= 0) close(b.watchFd);
    if (signalFd >= 0) close(signalFd);
    linkDestroy(b.link);
    return status;
}
