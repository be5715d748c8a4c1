#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// What went wrong with a serial device, independent of the system error code that said so.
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

// A short English name of an error kind, for messages and logs.
const char* SerialErrorKindName(SerialErrorKind kind);

// The error of a failed open: its kind and the system's own words for it.
struct SerialError {
    SerialErrorKind Kind = SerialErrorKind::None;
    std::string Reason;
};

} // namespace tarnwick
