#include "platform/linux/serial_errno.h"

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
    case EAGAIN:
        return SerialErrorKind::WouldBlock;
    case EACCES:
    case EPERM:
    case EROFS:
        return SerialErrorKind::AccessDenied;
    case ENOTTY:
    case EINVAL:
        return SerialErrorKind::NotSerial;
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

} // namespace tarnwick
