// Broadlink RM's local protocol, as pure functions over bytes: the hello
// that identifies a device, the command packets (auth, then sends) under
// AES-128-CBC, and the checks on every reply. The caller owns the socket.
#ifndef IRBEAM_BROADLINK_PROTOCOL_H
#define IRBEAM_BROADLINK_PROTOCOL_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "code_writers.h"
#include "error.h"

// libcrypto's cipher calls, each through a pointer, loaded for the first
// Broadlink send: a run through the machine's own LED never maps libcrypto.
struct CryptoApi {
    decltype(&::EVP_CIPHER_CTX_new) ctxNew;
    decltype(&::EVP_CIPHER_CTX_free) ctxFree;
    decltype(&::EVP_aes_128_cbc) aes128cbc;
    decltype(&::EVP_CipherInit_ex) init;
    decltype(&::EVP_CIPHER_CTX_set_padding) setPadding;
    decltype(&::EVP_CipherUpdate) update;
    decltype(&::EVP_CipherFinal_ex) final;
};

// Loads libcrypto (it stays loaded); false with the reason.
bool cryptoLoad(CryptoApi& api, Error& error);

constexpr uint16_t BROADLINK_PORT = 80;
constexpr size_t BROADLINK_HELLO_SIZE = 0x30;
constexpr size_t BROADLINK_COMMAND_HEADER = 0x38;
// A send's payload: its length prefix, the sub-command, the infrared
// packet, padded to the cipher's block.
constexpr size_t BROADLINK_MOST_PAYLOAD = (2 + 4 + BROADLINK_BYTES + 15) / 16 * 16;
constexpr size_t BROADLINK_DATAGRAM_SIZE = BROADLINK_COMMAND_HEADER + BROADLINK_MOST_PAYLOAD;

constexpr uint16_t BROADLINK_AUTH = 0x65;
constexpr uint16_t BROADLINK_COMMAND = 0x6A;

struct BroadlinkDevice {
    uint16_t type;
    uint8_t mac[6];  // as the device writes it: reversed
    bool locked;     // locked in the vendor's app: it refuses auth
};

struct BroadlinkSession {
    const CryptoApi* crypto;
    BroadlinkDevice device;
    uint32_t id;  // from auth; 0 before it
    uint8_t key[16];
    uint16_t counter;
};

// 0xBEAF plus the sum of the bytes, modulo 0x10000.
uint16_t broadlinkChecksum(const uint8_t* bytes, size_t size);

// The hello to a device at its address: where the answer is to go (an IPv4
// address in host order and a port) and the time, in UTC.
void broadlinkHello(uint8_t (&out)[BROADLINK_HELLO_SIZE], uint32_t address, uint16_t port,
                    const std::tm& utc);

// Reads a device's answer to the hello. False when it is none (too short,
// a wrong checksum).
bool broadlinkHelloReply(const uint8_t* in, size_t size, BroadlinkDevice& device);

// True where a send's payload begins with its 16-bit length: the RM4
// family and the RM mini 3's newer firmware.
bool broadlinkLengthPrefixed(uint16_t type);

// A new session with the device under the start key, its counter starting
// at `counter`, its cipher through `crypto`.
void broadlinkSessionStart(BroadlinkSession& session, const BroadlinkDevice& device,
                           uint16_t counter, const CryptoApi& crypto);

// The auth packet and the send packet of an infrared packet (BROADLINK_BYTES
// at most), into BROADLINK_DATAGRAM_SIZE bytes: their sizes. Each counts on
// the session's counter.
size_t broadlinkAuthPacket(BroadlinkSession& session, uint8_t* out);
size_t broadlinkSendPacket(BroadlinkSession& session, const uint8_t* ir, size_t irSize,
                           uint8_t* out);

enum BroadlinkReplyKind : uint8_t {
    BROADLINK_REPLY_OK,
    BROADLINK_REPLY_CORRUPT,  // too short, a wrong checksum outside or inside
    BROADLINK_REPLY_ERROR,    // the device's error code, not 0
};

struct BroadlinkReply {
    BroadlinkReplyKind kind;
    int16_t errorCode;
    uint16_t command;
    size_t size;  // of the decrypted payload
};

// Checks a command reply (both checksums) and decrypts its payload with the
// session's key into `plain` (BROADLINK_MOST_PAYLOAD bytes).
BroadlinkReply broadlinkReply(const BroadlinkSession& session, const uint8_t* in, size_t size,
                              uint8_t* plain);

// Takes the device id and the session key from auth's decrypted reply.
bool broadlinkAuthReply(BroadlinkSession& session, const uint8_t* plain, size_t size);

// What the device's error code means, in words.
const char* broadlinkErrorText(int16_t code);

#endif
