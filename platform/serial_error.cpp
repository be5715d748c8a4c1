/*
 * Turns an errno value into an error kind, and a kind into a fixed phrase, through two switches
 * that keep no state.
 */
#include "platform/serial_types.h"

#include <cerrno>

namespace tarnwick {

SerialErrorKind SerialErrorKindOf(int errnoValue) {
    switch (errnoValue) {
    case 0:
        return SerialErrorKind::None;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return SerialErrorKind::NotFound;
    case EBUSY:
        return SerialErrorKind::Busy;
    // On Linux EWOULDBLOCK has the same value, so OpenSerialDevice turns a refused flock into
    // EBUSY first; a port held elsewhere would otherwise land here.
    case EAGAIN:
        return SerialErrorKind::WouldBlock;
    case EACCES:
    case EPERM:
    case EROFS:
        return SerialErrorKind::AccessDenied;
    case ENOTTY:
    case EINVAL:
        return SerialErrorKind::NotSerial;
    // TtyTransport::Write marks the device vanished for good on any errno in this group, so an
    // addition here also ends later writes.
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case EBADF:
    case ESHUTDOWN:
        return SerialErrorKind::Gone;
    case EINTR:
        return SerialErrorKind::Interrupted;
    default:
        return SerialErrorKind::Other;
    }
}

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
    // Leaves the switch for the shared text below, which also covers values outside the enum.
    case SerialErrorKind::Other:
        break;
    }
    return "serial device error";
}

} // namespace tarnwick
