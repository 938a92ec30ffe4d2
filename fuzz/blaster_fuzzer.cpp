// What a blaster answers, from outside: a Broadlink RM's datagram through
// the hello's and the commands' checks (both checksums, the error code, the
// cipher) and auth's reading, and a Tasmota's RESULT through the answer's.
// Nothing is read beyond what came; an answer leaves a send done, failed with
// one line of words, or still waiting.
#include <cstdint>
#include <cstring>

#include "broadlink_protocol.h"
#include "emitter.h"
#include "fuzz_check.h"

namespace {

int published(void*, const char*, const char*, Error&) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CryptoApi crypto;
    static Error loadError;
    static const bool loaded = cryptoLoad(crypto, loadError);
    CHECK(loaded);

    BroadlinkDevice device{};
    if (broadlinkHelloReply(data, size, device)) CHECK(size >= 0x40);
    BroadlinkSession session;
    broadlinkSessionStart(session, BroadlinkDevice{0x5F36, {}, false}, 1, crypto);
    uint8_t plain[BROADLINK_MOST_PAYLOAD];
    const BroadlinkReply reply = broadlinkReply(session, data, size, plain);
    if (reply.kind == BROADLINK_REPLY_OK) {
        CHECK(reply.size % 16 == 0 && reply.size <= sizeof plain);
        broadlinkAuthReply(session, plain, reply.size);
    }
    if (reply.kind == BROADLINK_REPLY_ERROR) CHECK(reply.errorCode != 0);

    static EmitterConfig tasmota{};
    tasmota.choice = EMITTER_TASMOTA;
    std::strcpy(tasmota.tasmotaTopic, "blaster");
    static Emitter emitter;
    emitterChoose(emitter, {&tasmota, transmitterSetup("none", 27), {nullptr, published}});
    const int32_t frame[] = {9000, 4500, 560};
    Error error;
    CHECK(emitterStart(emitter, {38000, 50, frame, 3}, 1000, error) == EMIT_PENDING);
    const EmitProgress p = emitterMessage(emitter, "stat/blaster/RESULT",
                                          reinterpret_cast<const char*>(data), size, false, error);
    if (p == EMIT_FAILED) {
        const size_t length = std::strlen(error.text);
        CHECK(length > 0 && error.text[length - 1] == '\n');
        CHECK(std::strchr(error.text, '\n') == error.text + length - 1);
    }
    emitterAbandon(emitter);
    return 0;
}
