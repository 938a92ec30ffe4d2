// irbeam-decode: reads a captured infrared signal (ir-ctl text, Pronto,
// Broadlink or a value change dump), finds the Gree frame in it and says
// what it holds and how its timing compares with the nominal one.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef IRBEAM_CONFIG_FILE
#error "IRBEAM_CONFIG_FILE must name the configuration file"
#endif

#include "capture_readers.h"
#include "config_file.h"
#include "frame_finder.h"
#include "frame_meaning.h"
#include "frame_symbols.h"

namespace {

constexpr size_t INPUT_CAPACITY = 16 << 20;
// The program's own buffers, used once per process.
char input[INPUT_CAPACITY + 1];
Capture capture;

void usage() {
    std::fputs(
        "Usage: irbeam-decode [FILE]\n"
        "Reads a capture from FILE, or from standard input when FILE is - or absent:\n"
        "ir-ctl text (+N -N, pulse/space/timeout lines), Pronto hex, a Broadlink code\n"
        "(base64, with or without b64:) or a value change dump of the LED's pin.\n",
        stderr);
}

// The input's fault, as its line says it; false, so that nothing is judged.
bool failInput(FILE* in, const char* what, const char* detail) {
    std::fprintf(stderr, "irbeam-decode: %s%s.\n", what, detail);
    if (in != stdin) std::fclose(in);
    return false;
}

// The whole input into `input`; false, with its line, when it cannot be read.
bool readInput(const char* path) {
    FILE* in = stdin;
    if (path != nullptr && std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "r");
        if (in == nullptr) {
            std::fprintf(stderr, "irbeam-decode: can't open %s: %s.\n", path, std::strerror(errno));
            return false;
        }
    }
    const size_t length = std::fread(input, 1, INPUT_CAPACITY, in);
    if (std::ferror(in)) return failInput(in, "can't read the input: ", std::strerror(errno));
    if (length == INPUT_CAPACITY && std::fgetc(in) != EOF)
        return failInput(in, "the input is longer than 16 MiB", "");
    input[length] = '\0';
    if (std::memchr(input, '\0', length) != nullptr)
        return failInput(in, "the input is not text", "");
    if (in != stdin) std::fclose(in);
    return true;
}

void printNoFrame(const FrameSearch& s, const Capture& c) {
    if (s.brokenAt < 0) {
        std::printf(
            "no frame: no header mark (%d us) followed by a header space (%d us), each within "
            "25 %%\n",
            timingNominalUs[HEADER_MARK], timingNominalUs[HEADER_SPACE]);
    } else if (s.brokenAt >= c.count) {
        // ir-ctl 1.22 ends a one-shot capture (-1) at the first long space.
        const bool atGap = std::strcmp(s.wanted, GAP_WANTED) == 0;
        std::printf("no frame: the capture ends after bit %d of %d, where %s was due%s\n",
                    s.bitsRead, FRAME_BITS, s.wanted,
                    atGap ? " (ir-ctl -r -1 stops there: capture without -1)" : "");
    } else {
        std::printf("no frame: duration %d, a %s of %d us, is not %s (after bit %d of %d)\n",
                    s.brokenAt, s.brokenAt % 2 ? "space" : "mark", c.durations[s.brokenAt],
                    s.wanted, s.bitsRead, FRAME_BITS);
    }
}

void printTiming(const FrameSearch& s) {
    std::puts("timing: class, mean, nominal, difference");
    for (int c = 0; c < TIMING_CLASSES; ++c) {
        std::printf("  %-13s", timingClassName[c]);
        if (s.count[c] == 0) {
            std::puts("  none");
            continue;
        }
        const double mean = static_cast<double>(s.sumUs[c]) / s.count[c];
        const int nominal = timingNominalUs[c];
        std::printf(" %6ld us  %6d us  %+5ld us  %+6.1f %%  (%d)\n", std::lround(mean), nominal,
                    std::lround(mean - nominal), 100.0 * (mean - nominal) / nominal, s.count[c]);
    }
}

// The report as a status: 0 a good frame, 1 no frame or a wrong check
// nibble, 2 an input of no form it reads (nothing judged).
int report(SetpointRule rule) {
    const CaptureForm form = readCapture(input, capture);
    if (form == CAPTURE_UNKNOWN) {
        std::fprintf(stderr, "irbeam-decode: %s.\n", capture.error);
        return 2;
    }
    std::printf("capture: %s, %d durations", captureFormName(form), capture.count);
    if (capture.carrierHz) std::printf(", carrier %d Hz", capture.carrierHz);
    std::puts(capture.truncated ? " (the rest beyond them not read)" : "");

    FrameSearch search;
    if (!findFrame(capture.durations, capture.count, search)) {
        printNoFrame(search, capture);
        return 1;
    }
    uint8_t frame[GREE_FRAME_BYTES];
    char fault[SYMBOL_FAULT_SIZE];
    if (!frameFromSymbols(search.symbols, frame, fault)) {
        std::printf("no frame: %s in %s\n", fault, search.symbols);
        return 1;
    }
    char hex[FRAME_HEX_SIZE];
    frameHex(frame, hex);
    std::printf("frame: %s (from duration %d)\n", hex, search.headerAt);
    const bool right = printCheck(stdout, frame);
    printMeaning(stdout, frame, rule);
    printTiming(search);
    return right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A mistake on the command line or in the input: nothing was judged.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')) {
        usage();
        return 2;
    }
    // A reader that has gone makes the write fail, and the program says so.
    std::signal(SIGPIPE, SIG_IGN);
    Config config;
    Error error;
    if (!loadConfig(IRBEAM_CONFIG_FILE, std::getenv("IRBEAM_CONFIG"), config, error))
        return statusAfter(error, 2);
    if (!readInput(argc == 2 ? argv[1] : nullptr)) return 2;
    const int status = report(config.setpoint);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "irbeam-decode: can't write the report: %s.\n", std::strerror(errno));
        return 2;
    }
    return status;
}
