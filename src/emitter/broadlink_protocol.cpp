/*
 * Builds and reads a Broadlink device's datagrams without touching a socket. A hello reply fills a
 * BroadlinkDevice, broadlinkSessionStart makes it a session under the fixed start key, and the
 * decrypted auth reply then replaces that key and the zero id, after which sends can follow. Both
 * command builders end in commandPacket, which advances the counter, encrypts and adds two
 * checksums; broadlinkReply checks and undoes the same layers. cryptoLoad must have filled the
 * CryptoApi before a command packet is built or a reply decrypted.
 */
#include "broadlink_protocol.h"

#include <cstring>

#include "loaded_symbol.h"

namespace {

const uint8_t MAGIC[8] = {0x5a, 0xa5, 0xaa, 0x55, 0x5a, 0xa5, 0xaa, 0x55};
const uint8_t IV[16] = {0x56, 0x2e, 0x17, 0x99, 0x6d, 0x09, 0x3d, 0x28,
                        0xdd, 0xb3, 0xba, 0x69, 0x5a, 0x2e, 0x6f, 0x58};
const uint8_t START_KEY[16] = {0x09, 0x76, 0x28, 0x34, 0x3f, 0xe9, 0x9e, 0x23,
                               0x76, 0x5c, 0x15, 0x13, 0xac, 0xcf, 0x8b, 0x02};

// Where the fields of a packet stand.
constexpr size_t AT_CHECKSUM = 0x20;
constexpr size_t AT_ERROR = 0x22;
constexpr size_t AT_TYPE = 0x24;
constexpr size_t AT_COMMAND = 0x26;
constexpr size_t AT_COUNTER = 0x28;
constexpr size_t AT_MAC = 0x2A;
constexpr size_t AT_ID = 0x30;
constexpr size_t AT_PAYLOAD_CHECKSUM = 0x34;
constexpr size_t AT_HELLO_TYPE = 0x34;
constexpr size_t AT_HELLO_MAC = 0x3A;
constexpr size_t AT_LOCKED = 0x7F;
constexpr size_t AUTH_PAYLOAD = 0x50;
constexpr uint32_t SEND_INFRARED = 2;

// The types known to take a send payload that carries its length first.
// Types not listed are framed by their number: the RM4 family's all lie at
// 0x5000 and above, the older RMs' (0x2737, 0x27C2, ...) at 0x27xx. That rule
// is a reading of the known types, not a documented one.
const uint16_t LENGTH_PREFIXED[] = {0x5F36, 0x6507, 0x6508, 0x51DA, 0x610E, 0x62BC, 0x648D, 0x653A,
                                    0x6070, 0x610F, 0x62BE, 0x6539, 0x6026, 0x61A2, 0x649B, 0x653C};
constexpr uint16_t FIRST_NEW_TYPE = 0x5000;

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The cast comes before the shift because a uint16_t promotes to signed int, which a high half of
// 0x8000 or more would overflow.
uint32_t get32(const uint8_t* at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; }

// The checksum at AT_CHECKSUM matches the packet's other bytes.
bool outerChecksumRight(const uint8_t* in, size_t size) {
    const uint16_t sum = broadlinkChecksum(in, size);
    // The two checksum bytes were counted; the sender counted them as zero.
    const uint16_t stored = get16(in + AT_CHECKSUM);
    // All sums wrap at 16 bits, so taking the two bytes back out is exact: a stored 0xC2AB added
    // 0xAB + 0xC2 = 0x16D to the sum here, and the cast drops any borrow.
    const auto without = static_cast<uint16_t>(sum - in[AT_CHECKSUM] - in[AT_CHECKSUM + 1]);
    return without == stored;
}

// AES-128-CBC with the fixed IV and no padding scheme, `size` a multiple of
// 16; false when libcrypto fails.
bool cipher(const CryptoApi& c, const uint8_t (&key)[16], const uint8_t* in, size_t size,
            uint8_t* out, bool encrypt) {
    EVP_CIPHER_CTX* ctx = c.ctxNew();
    if (ctx == nullptr) return false;
    int written = 0, last = 0;
    // Padding is turned off because libcrypto would otherwise add a whole block to an aligned
    // input, 112 bytes becoming 128, and the size test would fail. The chain stops at the first
    // failed call, yet the context is still freed below.
    const bool ok = c.init(ctx, c.aes128cbc(), nullptr, key, IV, encrypt ? 1 : 0) == 1 &&
                    c.setPadding(ctx, 0) == 1 &&
                    c.update(ctx, out, &written, in, static_cast<int>(size)) == 1 &&
                    c.final(ctx, out + written, &last) == 1 &&
                    static_cast<size_t>(written + last) == size;
    c.ctxFree(ctx);
    return ok;
}

// The packet of a command around its plain payload (padded here).
size_t commandPacket(BroadlinkSession& s, uint16_t command, uint8_t* payload, size_t size,
                     uint8_t* out) {
    // Rounds up to whole cipher blocks: 106 bytes give 121 / 16 = 7 blocks or 112 bytes, so six
    // zeros are added. The caller's buffer must have room for them.
    const size_t padded = (size + 15) / 16 * 16;
    std::memset(payload + size, 0, padded - size);
    std::memset(out, 0, BROADLINK_COMMAND_HEADER);
    std::memcpy(out, MAGIC, sizeof MAGIC);
    put16(out + AT_TYPE, s.device.type);
    put16(out + AT_COMMAND, command);
    // Counted up before use and wrapping after 0xFFFF; a packet whose encryption then fails has
    // still used up its number.
    put16(out + AT_COUNTER, ++s.counter);
    std::memcpy(out + AT_MAC, s.device.mac, sizeof s.device.mac);
    put32(out + AT_ID, s.id);
    put16(out + AT_PAYLOAD_CHECKSUM, broadlinkChecksum(payload, padded));
    if (!cipher(*s.crypto, s.key, payload, padded, out + BROADLINK_COMMAND_HEADER, true)) return 0;
    const size_t total = BROADLINK_COMMAND_HEADER + padded;
    // Comes last, since it covers the finished header and the encrypted payload. Its own two bytes
    // are still zero from the memset, as outerChecksumRight assumes of a sender.
    put16(out + AT_CHECKSUM, broadlinkChecksum(out, total));
    return total;
}

}  // namespace

bool cryptoLoad(CryptoApi& a, Error& error) {
    void* l = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (l == nullptr)
        return failWith(error, "libcrypto is not installed (%s): install libssl3.\n", dlerror());
    const bool found = loadedSymbol(l, "EVP_CIPHER_CTX_new", a.ctxNew) &&
                       loadedSymbol(l, "EVP_CIPHER_CTX_free", a.ctxFree) &&
                       loadedSymbol(l, "EVP_aes_128_cbc", a.aes128cbc) &&
                       loadedSymbol(l, "EVP_CipherInit_ex", a.init) &&
                       loadedSymbol(l, "EVP_CIPHER_CTX_set_padding", a.setPadding) &&
                       loadedSymbol(l, "EVP_CipherUpdate", a.update) &&
                       loadedSymbol(l, "EVP_CipherFinal_ex", a.final);
    if (!found) failWith(error, "libcrypto.so.3 lacks its cipher calls: %s.\n", dlerror());
    // RTLD_NODELETE keeps the library mapped after this, so the pointers stay valid. The message
    // above is formed first because dlclose may change what dlerror reports.
    dlclose(l);
    return found;
}

uint16_t broadlinkChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0xBEAF;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

void broadlinkHello(uint8_t (&out)[BROADLINK_HELLO_SIZE], uint32_t address, uint16_t port,
                    const std::tm& utc) {
    std::memset(out, 0, sizeof out);
    // 0x08: the time zone's hours, 0 for UTC; then the date and time.
    put16(out + 0x0C, static_cast<uint32_t>(utc.tm_year + 1900));
    out[0x0E] = static_cast<uint8_t>(utc.tm_min);
    out[0x0F] = static_cast<uint8_t>(utc.tm_hour);
    out[0x10] = static_cast<uint8_t>((utc.tm_year + 1900) % 100);
    // tm_wday counts Sunday as 0; the packet gets 7 for it and 1 to 6 for Monday to Saturday.
    out[0x11] = static_cast<uint8_t>(utc.tm_wday == 0 ? 7 : utc.tm_wday);
    out[0x12] = static_cast<uint8_t>(utc.tm_mday);
    out[0x13] = static_cast<uint8_t>(utc.tm_mon + 1);
    put32(out + 0x18, address);  // little-endian: the address reversed
    put16(out + 0x1C, port);
    out[0x26] = 0x06;
    put16(out + AT_CHECKSUM, broadlinkChecksum(out, sizeof out));
}

bool broadlinkHelloReply(const uint8_t* in, size_t size, BroadlinkDevice& device) {
    // The reply must reach the end of the MAC, 0x3A + 6 = 64 bytes, which also puts the checksum
    // field in range before it is read. On false the device is left as it was.
    if (size < AT_HELLO_MAC + sizeof device.mac || !outerChecksumRight(in, size)) return false;
    device.type = get16(in + AT_HELLO_TYPE);
    std::memcpy(device.mac, in + AT_HELLO_MAC, sizeof device.mac);
    // A reply shorter than 0x80 bytes lacks this byte and counts as unlocked.
    device.locked = size > AT_LOCKED && in[AT_LOCKED] != 0;
    return true;
}

bool broadlinkLengthPrefixed(uint16_t type) {
    for (uint16_t t : LENGTH_PREFIXED)
        if (t == type) return true;
    return type >= FIRST_NEW_TYPE;
}

void broadlinkSessionStart(BroadlinkSession& session, const BroadlinkDevice& device,
                           uint16_t counter, const CryptoApi& crypto) {
    // Only the pointer is kept, so the table must outlive the session.
    session.crypto = &crypto;
    session.device = device;
    session.id = 0;
    std::memcpy(session.key, START_KEY, sizeof session.key);
    session.counter = counter;
}

size_t broadlinkAuthPacket(BroadlinkSession& session, uint8_t* out) {
    uint8_t payload[AUTH_PAYLOAD] = {};
    std::memset(payload + 0x04, 0x31, 0x10);
    payload[0x1E] = 0x01;
    payload[0x2D] = 0x01;
    std::memcpy(payload + 0x30, "irbeam", 6);
    return commandPacket(session, BROADLINK_AUTH, payload, sizeof payload, out);
}

size_t broadlinkSendPacket(BroadlinkSession& session, const uint8_t* ir, size_t irSize,
                           uint8_t* out) {
    if (irSize > BROADLINK_BYTES) return 0;
    uint8_t payload[BROADLINK_MOST_PAYLOAD];
    size_t at = 0;
    if (broadlinkLengthPrefixed(session.device.type)) {
        // The length counts the 4-byte sub-command and the infrared bytes but not itself: 100
        // bytes give 104, written 68 00, and a payload of 106 before padding.
        put16(payload, static_cast<uint32_t>(irSize + 4));
        at = 2;
    }
    put32(payload + at, SEND_INFRARED);
    std::memcpy(payload + at + 4, ir, irSize);
    return commandPacket(session, BROADLINK_COMMAND, payload, at + 4 + irSize, out);
}

BroadlinkReply broadlinkReply(const BroadlinkSession& session, const uint8_t* in, size_t size,
                              uint8_t* plain) {
    BroadlinkReply reply{BROADLINK_REPLY_CORRUPT, 0, 0, 0};
    if (size < BROADLINK_COMMAND_HEADER || !outerChecksumRight(in, size)) return reply;
    reply.errorCode = static_cast<int16_t>(get16(in + AT_ERROR));
    reply.command = get16(in + AT_COMMAND);
    const size_t encrypted = size - BROADLINK_COMMAND_HEADER;
    // An error reply ends here with nothing written to plain and a size of 0, whatever the length
    // of its payload.
    if (reply.errorCode != 0) {
        reply.kind = BROADLINK_REPLY_ERROR;
        return reply;
    }
    if (encrypted % 16 != 0 || encrypted > BROADLINK_MOST_PAYLOAD) return reply;
    if (!cipher(*session.crypto, session.key, in + BROADLINK_COMMAND_HEADER, encrypted, plain,
                false))
        return reply;
    // With no padding to check, the cipher reports no error when the key is wrong and just yields
    // noise; this sum over the plain bytes is what catches it.
    if (broadlinkChecksum(plain, encrypted) != get16(in + AT_PAYLOAD_CHECKSUM)) return reply;
    reply.kind = BROADLINK_REPLY_OK;
    reply.size = encrypted;
    return reply;
}

bool broadlinkAuthReply(BroadlinkSession& session, const uint8_t* plain, size_t size) {
    // Four bytes of id and sixteen of key. Later packets use both, so the reply must already have
    // been decrypted under the old key; on false the session is unchanged.
    if (size < 20) return false;
    session.id = get32(plain);
    std::memcpy(session.key, plain + 4, sizeof session.key);
    return true;
}

const char* broadlinkErrorText(int16_t code) {
    switch (code) {
    case -1: return "authentication failed";
    case -4: return "the command is not supported";
    case -5: return "its storage is full";
    default: return "an error";
    }
}
