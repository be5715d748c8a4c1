#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick {

// The five read/write timeouts of a serial port, in the order the link keeps them:
// read interval, read multiplier, read constant, write multiplier, write constant (ms).
struct CommTimeouts {
    std::uint32_t ReadInterval = 0;
    std::uint32_t ReadMultiplier = 0;
    std::uint32_t ReadConstant = 0;
    std::uint32_t WriteMultiplier = 0;
    std::uint32_t WriteConstant = 0;

    bool operator==(const CommTimeouts&) const = default;
};

// A serial line's settings as the kernel keeps them (the termios2 record), copied into a
// type of our own so that users never include the kernel's termios headers.
struct LineSettings {
    std::uint32_t InputFlags = 0;
    std::uint32_t OutputFlags = 0;
    std::uint32_t ControlFlags = 0;
    std::uint32_t LocalFlags = 0;
    std::uint8_t LineDiscipline = 0;
    std::array<std::uint8_t, 19> ControlChars{};
    std::uint32_t InputSpeed = 0;
    std::uint32_t OutputSpeed = 0;

    bool operator==(const LineSettings&) const = default;
};

// What went wrong with a serial device, independent of the errno that said so.
enum class SerialErrorKind {
    None,
    NotFound,     // no such device, or nothing behind it
    Busy,         // another program holds the port
    AccessDenied, // no permission
    NotSerial,    // the path is not a terminal device
    Gone,         // the device vanished (adapter pulled, pseudo-terminal closed)
    Interrupted,  // a signal interrupted the call; retry
    WouldBlock,   // nothing to read or no room to write now; wait
    Other,
};

// The one place where errno values become error kinds.
SerialErrorKind SerialErrorKindOf(int errnoValue);

// A short English name of an error kind, for messages and logs.
const char* SerialErrorKindName(SerialErrorKind kind);

// The error of a failed open: its kind and the system's own words for it.
struct SerialError {
    SerialErrorKind Kind = SerialErrorKind::None;
    std::string Reason;
};

} // namespace tarnwick
