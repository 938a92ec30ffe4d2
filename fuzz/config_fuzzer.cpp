// A configuration file's bytes through the parser: what it takes, written out
// and read again, is the same configuration; what it refuses, it refuses with
// the file's name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_file.h"
#include "fuzz_check.h"

namespace {

// A file in memory, named by its descriptor's path.
struct MemoryFile {
    // The path leads to the file only while this descriptor stays open, so it is kept for as long
    // as the path is used.
    int fd;
    char path[64];
};

// The name is only a label for the kernel; two files may share it. Opening the /proc path gives a
// new file description that starts at offset 0, whatever this descriptor's own offset is.
MemoryFile memoryFile(const char* name) {
    MemoryFile f;
    f.fd = memfd_create(name, 0);
    CHECK(f.fd >= 0);
    std::snprintf(f.path, sizeof f.path, "/proc/self/fd/%d", f.fd);
    return f;
}

void fill(const MemoryFile& f, const void* data, size_t size) {
    // The same file serves run after run: without this, a short input would keep the tail of a
    // longer one before it.
    CHECK(ftruncate(f.fd, 0) == 0);
    CHECK(pwrite(f.fd, data, size, 0) == static_cast<ssize_t>(size));
}

// Texts are compared by position, so both lists must name the same fields in the same order.
bool sameMqtt(const MqttConfig& a, const MqttConfig& b) {
    const char* const textsA[] = {a.host,     a.username,  a.passwordFile,   a.caFile,
                                  a.certFile, a.keyFile,   a.clientId,       a.unitId,
                                  a.unitName, a.baseTopic, a.discoveryPrefix};
    const char* const textsB[] = {b.host,     b.username,  b.passwordFile,   b.caFile,
                                  b.certFile, b.keyFile,   b.clientId,       b.unitId,
                                  b.unitName, b.baseTopic, b.discoveryPrefix};
    for (size_t i = 0; i < sizeof textsA / sizeof textsA[0]; ++i)
        if (std::strcmp(textsA[i], textsB[i]) != 0) return false;
    return a.port == b.port && a.tls == b.tls && a.allowPlaintext == b.allowPlaintext;
}

bool sameEmitter(const EmitterConfig& a, const EmitterConfig& b) {
    return a.choice == b.choice && a.broadlinkPort == b.broadlinkPort &&
           std::strcmp(a.broadlinkHost, b.broadlinkHost) == 0 &&
           std::strcmp(a.tasmotaTopic, b.tasmotaTopic) == 0 &&
           std::strcmp(a.zigbeeDevice, b.zigbeeDevice) == 0 &&
           std::strcmp(a.zigbeeBaseTopic, b.zigbeeBaseTopic) == 0;
}

bool same(const Config& a, const Config& b) {
    return a.setpoint == b.setpoint && a.turbo == b.turbo && a.gpio == b.gpio &&
           std::strcmp(a.lircDevice, b.lircDevice) == 0 &&
           std::strcmp(a.settingsDir, b.settingsDir) == 0 && sameMqtt(a.mqtt, b.mqtt) &&
           sameEmitter(a.emitter, b.emitter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile input = memoryFile("irbeam.conf");
    static const MemoryFile printed = memoryFile("printed.conf");
    fill(input, data, size);
    Config config = defaultConfig();
    Error error;
    if (!readConfig(input.path, config, error)) {
        CHECK(std::strncmp(error.text, input.path, std::strlen(input.path)) == 0);
        // The first newline must also be the last character: exactly one line, and never an empty
        // text.
        CHECK(std::strchr(error.text, '\n') == error.text + std::strlen(error.text) - 1);
        return 0;
    }
    CHECK(config.gpio <= 31);
    CHECK(lircChoiceValid(config.lircDevice));
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    writeConfig(out, config);
    // Closing comes before the text is used: open_memstream settles the pointer and the length
    // only on a flush or close.
    std::fclose(out);
    fill(printed, text, length);
    std::free(text);
    Config again = defaultConfig();
    again.gpio = 0;  // every key must come from the printed file
    // Starting from the opposite value exposes a key that was not written: with SETPOINT_EXACT in
    // config, again would stay at SETPOINT_TRUNCATE and the comparison would fail. The texts and
    // ports start at their defaults, so a missing one shows only where config differs from them.
    again.setpoint = config.setpoint == SETPOINT_EXACT ? SETPOINT_TRUNCATE : SETPOINT_EXACT;
    again.turbo = config.turbo == TURBO_SEND ? TURBO_IGNORE : TURBO_SEND;
    CHECK(readConfig(printed.path, again, error));
    CHECK(same(again, config));
    return 0;
}
