// A capture in one form (FUZZ_FORM; CAPTURE_UNKNOWN: recognised by content)
// through the reader, the frame finder and the report, as irbeam-decode
// takes it from a stranger.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture_readers.h"
#include "code_writers.h"
#include "frame_finder.h"
#include "frame_meaning.h"
#include "frame_symbols.h"
#include "fuzz_check.h"
#include "ir_timing.h"

#ifndef FUZZ_FORM
#error "FUZZ_FORM must name the form that the target reads"
#endif

namespace {

constexpr int64_t LONGEST_WRITTEN_US = 100000000;  // what the ir-ctl reader takes back

// The durations written in ir-ctl's raw form and read back are the same:
// marks and spaces keep their places and lengths.
void checkRoundTrip(const Capture& c) {
    for (int i = 0; i < c.count; ++i)
        if (c.durations[i] > LONGEST_WRITTEN_US) return;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    CHECK(out != nullptr);
    writeRaw(out, c.durations, c.count);
    std::fclose(out);
    static Capture again;  // scratch: a reader sets all that it gives
    CHECK(readCaptureAs(CAPTURE_IR_CTL, text, again) == CAPTURE_IR_CTL);
    const int sent = c.count % 2 == 0 ? c.count - 1 : c.count;  // the trailing space is not written
    CHECK(again.count == sent);
    CHECK(std::memcmp(again.durations, c.durations, static_cast<size_t>(sent) * 4) == 0);
    std::free(text);
}

// A frame that was found is found again, byte for byte, in its own nominal
// durations, and is judged the same way each time.
void checkFrame(const Capture& c, FILE* sink) {
    FrameSearch search;
    if (!findFrame(c.durations, c.count, search)) {
        CHECK(search.brokenAt <= c.count);
        return;
    }
    uint8_t frame[GREE_FRAME_BYTES];
    char fault[SYMBOL_FAULT_SIZE];
    // The finder takes the connector's three bits as bits; only their value
    // can make the symbols no frame, and irbeam-decode says so.
    if (!frameFromSymbols(search.symbols, frame, fault)) {
        CHECK(std::strcmp(fault, "no 010W at 34") == 0);
        return;
    }
    char symbols[GREE_SYMBOLS + 1];
    greeSymbolsOf(frame, symbols);
    CHECK(std::strcmp(symbols, search.symbols) == 0);
    int32_t nominal[GREE_DURATIONS];
    const int count = symbolDurations(symbols, nominal, GREE_DURATIONS);
    FrameSearch again;
    CHECK(findFrame(nominal, count, again) && std::strcmp(again.symbols, search.symbols) == 0);
    const bool right = printCheck(sink, frame);
    CHECK(printCheck(sink, frame) == right);
    printMeaning(sink, frame, SETPOINT_TRUNCATE);
    printMeaning(sink, frame, SETPOINT_EXACT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    static Capture scratch;  // every field the reader gives is set anew
    Capture* const capture = &scratch;
    const CaptureForm form = FUZZ_FORM == CAPTURE_UNKNOWN
                                 ? readCapture(text.get(), *capture)
                                 : readCaptureAs(FUZZ_FORM, text.get(), *capture);
    if (form == CAPTURE_UNKNOWN) {
        CHECK(capture->error[0] != '\0');
        return 0;
    }
    CHECK(FUZZ_FORM == CAPTURE_UNKNOWN || form == FUZZ_FORM);
    CHECK(capture->count > 0 && capture->count <= CAPTURE_CAPACITY);
    for (int i = 0; i < capture->count; ++i) CHECK(capture->durations[i] > 0);
    checkRoundTrip(*capture);
    checkFrame(*capture, sink);
    return 0;
}
