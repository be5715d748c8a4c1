/*
 * Maps each error kind to a fixed phrase; the texts are literals, so callers may keep the pointer
 * and never free it.
 */
#include "platform/serial_types.h"

namespace tarnwick {

const char* SerialErrorKindName(SerialErrorKind kind) {
    switch (kind) {
    case SerialErrorKind::None:
        return "no error";
    case SerialErrorKind::NotFound:
        return "no such device";
    case SerialErrorKind::Busy:
        return "port in use";
    case SerialErrorKind::AccessDenied:
        return "permission denied";
    case SerialErrorKind::NotSerial:
        return "not a serial device";
    case SerialErrorKind::Gone:
        return "device gone";
    case SerialErrorKind::Interrupted:
        return "interrupted";
    case SerialErrorKind::WouldBlock:
        return "would block";
    case SerialErrorKind::Other:
        // Leaves the switch for the closing return, which also answers a value outside the
        // enumeration.
        break;
    }
    return "serial device error";
}

} // namespace tarnwick
