/*
 * Renders one trace event as a text line: a fixed-layout head with time, direction and kind, then
 * one hex group per byte.
 */
#include "link/frame_trace.h"

#include <array>
#include <cstdio>

namespace tarnwick {

std::string FormatTraceLine(const FrameTraceEvent& event,
                            std::chrono::steady_clock::time_point origin) {
    using Kind = FrameTraceEvent::Kind;
    // Whole microseconds are split below by division and remainder: 1012345 prints as 1.012345,
    // where the zero padding keeps the fraction's place value.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(event.Time - origin).count();
    const char* kind = "raw";
    switch (event.What) {
    case Kind::Command:
        kind = "cmd";
        break;
    case Kind::Message:
        kind = "msg";
        break;
    case Kind::Ack:
        kind = "ack";
        break;
    case Kind::Raw:
        break;
    }
    std::array<char, 48> head{};
    (void)std::snprintf(head.data(), head.size(), "%5lld.%06lld %s %4s",
                        static_cast<long long>(micros / 1000000),
                        static_cast<long long>(micros % 1000000),
                        event.Dir == FrameTraceEvent::Direction::ToUnit ? ">" : "<", kind);
    std::string line(head.data());
    for (std::uint8_t byte : event.Bytes) {
        // A space, two hex digits and the terminating null fill the four characters exactly.
        std::array<char, 4> hex{};
        (void)std::snprintf(hex.data(), hex.size(), " %02x", byte);
        line += hex.data();
    }
    return line;
}

} // namespace tarnwick
