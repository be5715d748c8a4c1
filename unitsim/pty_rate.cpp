// Kept apart: <asm/termbits.h> cannot be included together with <termios.h>.
#include "unitsim/pty_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarnwick::unitsim {

long PtyLineRate(int masterFd) {
    termios2 settings{};
    if (::ioctl(masterFd, TCGETS2, &settings) != 0) {
        return 0;
    }
    return static_cast<long>(settings.c_ospeed);
}

} // namespace tarnwick::unitsim
