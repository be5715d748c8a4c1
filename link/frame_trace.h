#pragma once

#include <chrono>
#include <cstdint>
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

// Receives every event of the frame layer, on the thread that runs the exchange. The caller
// gives it (a trace file of the front end, a test's record); the link writes nothing itself.
using FrameTraceSink = std::function<void(const FrameTraceEvent&)>;

// One line of a trace file: seconds since origin, direction, kind and the bytes in hex,
// e.g. "    0.012345 >  cmd 00 01 00 b3 1b".
std::string FormatTraceLine(const FrameTraceEvent& event,
                            std::chrono::steady_clock::time_point origin);

} // namespace tarnwick
