// How long to wait before connecting again. Each wait is drawn between half
// and all of its nominal length (1, 2, 4 ... 30 s), so that the bridges of a
// building spread out after their broker restarts. The nominal length starts
// again at 1 s only once a connection has lasted a minute: a connection that
// the broker drops at once must not make the retries quick again. A session
// that another client took over (the broker says so, in MQTT 5) waits
// TAKEOVER_WAIT_MS instead. Pure: the caller gives the times and the random
// numbers.
#ifndef IRBEAM_BACKOFF_H
#define IRBEAM_BACKOFF_H

#include <cstdint>

constexpr long long FIRST_BACKOFF_MS = 1000;
constexpr long long LONGEST_BACKOFF_MS = 30000;
constexpr long long STEADY_CONNECTION_MS = 60000;
// Two bridges with one client id would take the session from each other for
// ever: the one that lost it leaves the other in peace this long.
constexpr long long TAKEOVER_WAIT_MS = 5 * 60 * 1000;

// A nominal wait's successor: twice as long, up to the longest.
long long doubledBackoff(long long nominalMs);

struct Backoff {
    long long nominalMs;
    long long connectedAt;  // ms; 0: not connected
};

Backoff firstBackoff();

// The next wait, from a random number; the nominal length doubles.
long long backoffWait(Backoff& backoff, uint32_t random);

void backoffConnected(Backoff& backoff, long long nowMs);

// The connection made at backoffConnected has ended.
void backoffLost(Backoff& backoff, long long nowMs);

// A small, fast generator for the waits (xorshift32); never 0 once seeded
// with anything but 0.
uint32_t nextRandom(uint32_t& state);

#endif
