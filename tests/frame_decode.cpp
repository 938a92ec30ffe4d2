#include "frame_decode.h"

#include "capture_readers.h"
#include "frame_finder.h"
#include "frame_symbols.h"

std::string decodeSymbols(const std::string& symbols, Frame& frame) {
    const char* fault = frameFromSymbols(symbols.c_str(), frame.data());
    return fault == nullptr ? "" : fault;
}

std::string hexFrame(const Frame& frame) {
    char text[FRAME_HEX_SIZE];
    frameHex(frame.data(), text);
    return text;
}

std::string frameOfCapture(const std::string& text) {
    if (readCapture(text.c_str()) == CAPTURE_UNKNOWN)
        return std::string("bad capture: ") + captureError;
    FrameSearch search;
    if (!findFrame(captured, capturedCount, search))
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
    const size_t symbols = out.find(' ', line + 6) + 1;
    decodeSymbols(out.substr(symbols, out.find('\n', symbols) - symbols), frame);
    return frame;
}
