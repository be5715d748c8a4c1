#include "unitsim/pty_line.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::unitsim {

PtyLine OpenPtyLine(std::string& error) {
    PtyLine line;
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.Valid()) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return line;
    }
    if (::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        error = std::string("unlockpt: ") + std::strerror(errno);
        return line;
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.Get(), name.data(), name.size()) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return line;
    }
    // Line settings made on the master act on the slave: start raw, so that nothing the
    // unit sends is echoed back to it before the tool has set up its port.
    termios settings{};
    if (::tcgetattr(master.Get(), &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B57600);
        ::tcsetattr(master.Get(), TCSANOW, &settings);
    }
    // A master whose slave was never opened does not report a hang-up, so the unit would
    // take the line for held and talk into it. Opening and closing the slave once makes
    // the master report the hang-up until a program opens the port.
    UniqueFd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.Valid()) {
        error = std::string("open ") + name.data() + ": " + std::strerror(errno);
        return line;
    }
    slave.Reset();
    line.master = std::move(master);
    line.slavePath = name.data();
    return line;
}

} // namespace tarnwick::unitsim
