#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>

namespace tarnwick {

// One unit of traffic on the line, as the frame layer saw it.
struct FrameTraceEvent {
    enum class Direction { ToUnit, FromUnit };
    enum class Kind {
        Command, // a command frame sent
        Message, // a message received (as far as it arrived, still scrambled)
        Ack,     // an acknowledge byte received where one was expected
        Raw,     // a single byte outside frames: 0xBF sent, a byte read while connecting
    };
    std::chrono::steady_clock::time_point Time;
    Direction Dir = Direction::ToUnit;
    Kind What = Kind::Raw;
    std::span<const std::uint8_t> Bytes;
};

// Receives every event of the frame layer, on the thread that runs the exchange.
using FrameTraceSink = std::function<void(const FrameTraceEvent&)>;

// One line of a trace file: seconds since origin, direction, kind and the bytes in hex,
// e.g. "    0.012345 >  cmd 00 01 00 b3 1b".
std::string FormatTraceLine(const FrameTraceEvent& event,
                            std::chrono::steady_clock::time_point origin);

// A trace file: every event becomes one line, written through at once so that the file
// is complete up to the last event even when the program is stopped.
class FrameTraceFile {
public:
    // Opens (and truncates) path; Ok() tells whether that worked.
    explicit FrameTraceFile(const std::filesystem::path& path);
    bool Ok() const { return file_.is_open() && file_.good(); }
    // A sink that writes into this file; the file must outlive its use.
    FrameTraceSink Sink();

private:
    std::ofstream file_;
    std::chrono::steady_clock::time_point origin_;
};

} // namespace tarnwick
