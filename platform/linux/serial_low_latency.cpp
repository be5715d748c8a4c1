#include "platform/linux/serial_termios2.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace tarnwick {

void RequestLowLatency(int fd) {
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) {
        return; // pseudo-terminals and many drivers have no such settings
    }
    if ((info.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &info); // a refusal leaves the adapter as it was
}

} // namespace tarnwick
