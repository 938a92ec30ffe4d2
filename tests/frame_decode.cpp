/*
 * Turns symbol strings, traces and captures into the eight bytes or the hex text that tests
 * compare. A capture passes through readCapture to durations, findFrame to symbols and
 * decodeSymbols to bytes; the first stage that fails ends the path, and its reason becomes the
 * result.
 */
#include "frame_decode.h"

#include <memory>

#include "capture_readers.h"
#include "frame_finder.h"
#include "frame_symbols.h"

std::string decodeSymbols(const std::string& symbols, Frame& frame) {
    char fault[SYMBOL_FAULT_SIZE];
    return frameFromSymbols(symbols.c_str(), frame.data(), fault) ? "" : fault;
}

std::string hexFrame(const Frame& frame) {
    char text[FRAME_HEX_SIZE];
    frameHex(frame.data(), text);
    return text;
}

std::string frameOfCapture(const std::string& text) {
    const auto capture = std::make_unique<Capture>();
    if (readCapture(text.c_str(), *capture) == CAPTURE_UNKNOWN)
        return std::string("bad capture: ") + capture->error;
    FrameSearch search;
    if (!findFrame(capture->durations, capture->count, search))
        return "bad frame: broke off at duration " + std::to_string(search.brokenAt) + ", wanted " +
               search.wanted;
    Frame frame{};
    const std::string fault = decodeSymbols(search.symbols, frame);
    return fault.empty() ? hexFrame(frame) : "bad frame: " + fault;
}

Frame tracedFrame(const std::string& out) {
    Frame frame{};
    const size_t line = out.find("\nhdir ");
    if (line == std::string::npos) return frame;
    // The match is 6 characters long with its newline, so the search starts at the value after
    // hdir, and the symbols follow the next space.
    const size_t symbols = out.find(' ', line + 6) + 1;
    decodeSymbols(out.substr(symbols, out.find('\n', symbols) - symbols), frame);
    return frame;
}
