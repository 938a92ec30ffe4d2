// One send through a Broadlink RM over UDP, without waiting on anything:
// the hello and auth when there is no session yet, then the send, each
// datagram tried again when its answer does not come. The caller polls the
// socket and calls back when it is readable or the next try is due.
#ifndef IRBEAM_BROADLINK_EXCHANGE_H
#define IRBEAM_BROADLINK_EXCHANGE_H

#include <netinet/in.h>

#include <cstdint>

#include "broadlink_protocol.h"
#include "error.h"

// How many times a datagram goes out, and how long its answer is waited
// for after each.
constexpr int BROADLINK_TRIES = 3;
constexpr long long BROADLINK_WAITS_MS[BROADLINK_TRIES] = {1000, 2000, 3000};

enum BroadlinkStep : uint8_t {
    BROADLINK_IDLE,
    BROADLINK_HELLO,
    BROADLINK_AUTHING,
    BROADLINK_SENDING
};

enum ExchangeProgress : uint8_t { EXCHANGE_PENDING, EXCHANGE_DONE, EXCHANGE_FAILED };

struct BroadlinkExchange {
    const char* host;     // as configured, for messages
    int fd;               // a UDP socket connected to the device: only its datagrams arrive
    sockaddr_in address;  // Broadlink speaks IPv4 alone
    bool haveCrypto;
    CryptoApi crypto;
    bool haveSession;
    BroadlinkSession session;
    BroadlinkStep step;
    bool fresh;  // the session was made for this send: an error is not its age
    uint8_t ir[BROADLINK_BYTES];
    size_t irSize;
    uint8_t out[BROADLINK_DATAGRAM_SIZE];
    size_t outSize;
    int tries;
    long long answerBy;  // ms
    bool sawCorrupt;     // a datagram came that failed its checks
};

// Ready for sends to the device at `address`.
void broadlinkReady(BroadlinkExchange& x, const char* host, const sockaddr_in& address);

// Starts sending the infrared packet of `irSize` bytes.
ExchangeProgress broadlinkBegin(BroadlinkExchange& x, const uint8_t* ir, size_t irSize,
                                uint16_t counter, long long nowMs, Error& error);

// The socket is readable: takes what came.
ExchangeProgress broadlinkReadable(BroadlinkExchange& x, long long nowMs, Error& error);

// When the answer's wait ends, or 0.
long long broadlinkDue(const BroadlinkExchange& x);

// The wait has ended: tries again, or fails.
ExchangeProgress broadlinkTimer(BroadlinkExchange& x, long long nowMs, Error& error);

// Closes the socket; the session is kept for the next send.
void broadlinkStop(BroadlinkExchange& x);

#endif
