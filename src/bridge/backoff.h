// How long to wait before connecting again. Each wait is drawn between half
// and all of its nominal length (1, 2, 4 ... 30 s), so that the bridges of a
// building spread out after their broker restarts. The nominal length starts
// again at 1 s only once a connection has lasted a minute: a connection that
// the broker drops at once must not make the retries quick again. Pure: the
// caller gives the times and the random numbers.
#ifndef IRBEAM_BACKOFF_H
#define IRBEAM_BACKOFF_H

#include <cstdint>

constexpr long long FIRST_BACKOFF_MS = 1000;
constexpr long long LONGEST_BACKOFF_MS = 30000;
constexpr long long STEADY_CONNECTION_MS = 60000;
// Connections that end this soon, this many times in a row, are most
// likely taken over by another client with the same id.
constexpr long long SHORT_CONNECTION_MS = 10000;
constexpr int SHORT_CONNECTIONS_TOLD = 3;

// A nominal wait's successor: twice as long, up to the longest.
long long doubledBackoff(long long nominalMs);

struct Backoff {
    long long nominalMs;
    long long connectedAt;  // ms; 0: not connected
    int shortInARow;
    bool told;  // the takeover has been told since the last steady connection
};

Backoff firstBackoff();

// The next wait, from a random number; the nominal length doubles.
long long backoffWait(Backoff& backoff, uint32_t random);

void backoffConnected(Backoff& backoff, long long nowMs);

// The connection made at backoffConnected has ended. True, once until a
// connection is steady again, when short connections keep ending.
bool backoffLost(Backoff& backoff, long long nowMs);

// A small, fast generator for the waits (xorshift32); never 0 once seeded
// with anything but 0.
uint32_t nextRandom(uint32_t& state);

#endif
