/*
 * Doubles the nominal wait on each draw and resets it when a lost connection turns out to have
 * been steady.
 */
#include "backoff.h"

long long doubledBackoff(long long nominalMs) {
    return nominalMs * 2 > LONGEST_BACKOFF_MS ? LONGEST_BACKOFF_MS : nominalMs * 2;
}

Backoff firstBackoff() { return {FIRST_BACKOFF_MS, 0}; }

long long backoffWait(Backoff& backoff, uint32_t random) {
    const long long nominal = backoff.nominalMs;
    backoff.nominalMs = doubledBackoff(nominal);
    const long long half = nominal / 2;
    // A nominal 1000 gives 500 plus 0 to 500, so both ends can occur.
    return nominal - half + static_cast<long long>(random % static_cast<uint32_t>(half + 1));
}

void backoffConnected(Backoff& backoff, long long nowMs) { backoff.connectedAt = nowMs; }

void backoffLost(Backoff& backoff, long long nowMs) {
    // An attempt that never connected keeps the lengthened wait.
    if (backoff.connectedAt == 0) return;
    const long long lasted = nowMs - backoff.connectedAt;
    backoff.connectedAt = 0;
    if (lasted >= STEADY_CONNECTION_MS) backoff = firstBackoff();
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
