/*
 * Drives one infrared send over UDP as a state machine that does not block on the socket. With a
 * session in hand, broadlinkBegin goes straight to the infrared packet; otherwise it goes through
 * hello and auth first, and each good reply read by broadlinkReadable sends the next packet. The
 * datagram in flight stays in `out`, so broadlinkTimer can repeat it unchanged. Each end of an
 * exchange, good or bad, closes the socket through broadlinkStop, while the session outlives it
 * for the next send. Call broadlinkReady once before anything else.
 */
#include "broadlink_exchange.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Bounds one call, so that a stream of datagrams cannot hold the caller; what is left stays queued
// in the socket.
constexpr int READS_PER_WAKE = 16;

// Call it after the message is written: closing the socket may change errno.
ExchangeProgress failed(BroadlinkExchange& x) {
    broadlinkStop(x);
    return EXCHANGE_FAILED;
}

// Sends the datagram in `out` for its first try.
ExchangeProgress sendFirst(BroadlinkExchange& x, long long now, Error& error) {
    // Each new datagram gets its own full set of tries, so hello, auth and send do not share one
    // allowance.
    x.tries = 0;
    // A full buffer or a refused port counts as a try made: the timer sends the same bytes again.
    if (send(x.fd, x.out, x.outSize, 0) < 0 && errno != EAGAIN && errno != ECONNREFUSED) {
        failWith(error, "cannot send to Broadlink RM at %s: %s\n", x.host, std::strerror(errno));
        return failed(x);
    }
    x.tries = 1;
    x.answerBy = now + BROADLINK_WAITS_MS[0];
    return EXCHANGE_PENDING;
}

// The hello carries the socket's own address and port, which exist only once broadlinkBegin has
// connected it.
ExchangeProgress sendHello(BroadlinkExchange& x, long long now, Error& error) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(x.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        failWith(error, "cannot send to Broadlink RM at %s: %s\n", x.host, std::strerror(errno));
        return failed(x);
    }
    const std::time_t seconds = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    uint8_t hello[BROADLINK_HELLO_SIZE];
    broadlinkHello(hello, ntohl(local.sin_addr.s_addr), ntohs(local.sin_port), utc);
    std::memcpy(x.out, hello, sizeof hello);
    x.outSize = sizeof hello;
    x.step = BROADLINK_HELLO;
    return sendFirst(x, now, error);
}

// Reads the copy kept in `ir`, since this may run long after broadlinkBegin returned, or a second
// time after a new auth.
ExchangeProgress sendIr(BroadlinkExchange& x, long long now, Error& error) {
    x.outSize = broadlinkSendPacket(x.session, x.ir, x.irSize, x.out);
    x.step = BROADLINK_SENDING;
    if (x.outSize == 0) {
        failWith(error, "cannot encrypt for Broadlink RM at %s\n", x.host);
        return failed(x);
    }
    return sendFirst(x, now, error);
}

ExchangeProgress sendAuth(BroadlinkExchange& x, long long now, Error& error) {
    x.outSize = broadlinkAuthPacket(x.session, x.out);
    x.step = BROADLINK_AUTHING;
    if (x.outSize == 0) {
        failWith(error, "cannot encrypt for Broadlink RM at %s\n", x.host);
        return failed(x);
    }
    return sendFirst(x, now, error);
}

ExchangeProgress takeHello(BroadlinkExchange& x, const uint8_t* in, size_t size, long long now,
                           Error& error) {
    BroadlinkDevice device;
    if (!broadlinkHelloReply(in, size, device)) {
        // A bad datagram does not end the exchange: the wait goes on, and the flag only alters the
        // final message.
        x.sawCorrupt = true;
        return EXCHANGE_PENDING;
    }
    if (device.locked) {
        failWith(error,
                 "Broadlink RM at %s is locked: unlock it in the Broadlink app (the device's "
                 "properties, \"Lock device\" off)\n",
                 x.host);
        return failed(x);
    }
    // The counter is handed on, so a new session continues the count instead of starting over.
    broadlinkSessionStart(x.session, device, x.session.counter, x.crypto);
    return sendAuth(x, now, error);
}

// Handles replies to both auth and send; `step` tells which one was awaited.
ExchangeProgress takeReply(BroadlinkExchange& x, const uint8_t* in, size_t size, long long now,
                           Error& error) {
    uint8_t plain[BROADLINK_MOST_PAYLOAD];
    const BroadlinkReply reply = broadlinkReply(x.session, in, size, plain);
    if (reply.kind == BROADLINK_REPLY_CORRUPT) {
        x.sawCorrupt = true;
        return EXCHANGE_PENDING;
    }
    if (reply.kind == BROADLINK_REPLY_ERROR) {
        // A session the device has since forgotten: a new one, once.
        if (x.step == BROADLINK_SENDING && !x.fresh) {
            x.haveSession = false;
            // Setting this stops a loop: a second error, now from a new session, falls through to
            // the failure below.
            x.fresh = true;
            return sendHello(x, now, error);
        }
        x.haveSession = false;
        if (x.step == BROADLINK_AUTHING)
            failWith(error,
                     "Broadlink RM at %s refused auth (error %d, %s): if it is locked, unlock it "
                     "in the Broadlink app\n",
                     x.host, reply.errorCode, broadlinkErrorText(reply.errorCode));
        else
            failWith(error, "Broadlink RM at %s answered error %d (%s)\n", x.host, reply.errorCode,
                     broadlinkErrorText(reply.errorCode));
        return failed(x);
    }
    if (x.step == BROADLINK_AUTHING) {
        if (!broadlinkAuthReply(x.session, plain, reply.size)) {
            x.sawCorrupt = true;
            return EXCHANGE_PENDING;
        }
        x.haveSession = true;
        return sendIr(x, now, error);
    }
    broadlinkStop(x);
    return EXCHANGE_DONE;
}

}  // namespace

// The host pointer is kept, not copied, so the text must outlive the exchange. An open socket
// would be forgotten here, not closed.
void broadlinkReady(BroadlinkExchange& x, const char* host, const sockaddr_in& address) {
    x.host = host;
    x.fd = -1;
    x.address = address;
    x.haveSession = false;
    x.haveCrypto = false;
    x.step = BROADLINK_IDLE;
    x.session.counter = 0;
}

// The previous exchange must have ended, since `fd` is overwritten. The two failures before the
// socket is made leave nothing to close.
ExchangeProgress broadlinkBegin(BroadlinkExchange& x, const uint8_t* ir, size_t irSize,
                                uint16_t counter, long long now, Error& error) {
    if (irSize > sizeof x.ir) {
        failWith(error, "a signal too long for Broadlink RM at %s\n", x.host);
        return EXCHANGE_FAILED;
    }
    if (!x.haveCrypto && !cryptoLoad(x.crypto, error)) return EXCHANGE_FAILED;
    x.haveCrypto = true;
    std::memcpy(x.ir, ir, irSize);
    x.irSize = irSize;
    x.sawCorrupt = false;
    // A kept session goes on with its own counter; the caller's value only seeds a new one.
    if (!x.haveSession) x.session.counter = counter;
    x.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (x.fd < 0 ||
        connect(x.fd, reinterpret_cast<const sockaddr*>(&x.address), sizeof x.address) != 0) {
        failWith(error, "cannot reach Broadlink RM at %s: %s\n", x.host, std::strerror(errno));
        return failed(x);
    }
    x.fresh = !x.haveSession;
    return x.haveSession ? sendIr(x, now, error) : sendHello(x, now, error);
}

ExchangeProgress broadlinkReadable(BroadlinkExchange& x, long long now, Error& error) {
    uint8_t in[BROADLINK_DATAGRAM_SIZE + 64];
    // One call can pass through several steps, as a good reply changes `step` and the next
    // datagram is read under the new one. The check of `fd` ends the loop once the socket is
    // closed.
    for (int i = 0; i < READS_PER_WAKE && x.fd >= 0; ++i) {
        const ssize_t n = recv(x.fd, in, sizeof in, 0);
        if (n < 0) return EXCHANGE_PENDING;  // nothing more, or the port closed: the wait decides
        const auto size = static_cast<size_t>(n);
        const ExchangeProgress p = x.step == BROADLINK_HELLO ? takeHello(x, in, size, now, error)
                                                             : takeReply(x, in, size, now, error);
        if (p != EXCHANGE_PENDING) return p;
    }
    return EXCHANGE_PENDING;
}

// Zero means that no socket is open, so there is no wait to time.
long long broadlinkDue(const BroadlinkExchange& x) { return x.fd >= 0 ? x.answerBy : 0; }

ExchangeProgress broadlinkTimer(BroadlinkExchange& x, long long now, Error& error) {
    if (x.fd < 0 || now < x.answerBy) return EXCHANGE_PENDING;
    // With timely calls the datagram goes out at 0, 1000 and 3000 ms, and this fails at 6000 ms.
    // Dropping the session makes the next send start from hello.
    if (x.tries == BROADLINK_TRIES) {
        x.haveSession = false;
        failWith(error, "no %sanswer from Broadlink RM at %s after %d tries%s\n",
                 x.sawCorrupt ? "valid " : "", x.host, BROADLINK_TRIES,
                 x.sawCorrupt ? " (a reply failed its checksum)" : "");
        return failed(x);
    }
    // The port may be refused for a while (ICMP), which a later try outlasts.
    if (send(x.fd, x.out, x.outSize, 0) < 0 && errno != EAGAIN && errno != ECONNREFUSED) {
        failWith(error, "cannot send to Broadlink RM at %s: %s\n", x.host, std::strerror(errno));
        return failed(x);
    }
    // `tries` still counts the earlier sends here, so it indexes the wait for this one: 1 gives
    // 2000 ms. Incrementing first would read past the array on the last try.
    x.answerBy = now + BROADLINK_WAITS_MS[x.tries];
    ++x.tries;
    return EXCHANGE_PENDING;
}

// Harmless to repeat, because `fd` becomes -1 after the first call.
void broadlinkStop(BroadlinkExchange& x) {
    if (x.fd >= 0) close(x.fd);
    x.fd = -1;
    x.step = BROADLINK_IDLE;
}
