#pragma once

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <stdlib.h> // posix_openpt, grantpt, unlockpt, ptsname_r

#include <array>
#include <string>

namespace tarnwick::test {

// A pseudo-terminal for a test: the master side the test holds, and the path of the slave
// side that the program or code under test opens like any terminal or serial port.
struct TPseudoTerminal {
    UniqueFd Master; // not Valid() when no pseudo-terminal could be had
    std::string SlavePath;
};

inline TPseudoTerminal OpenPseudoTerminal() {
    TPseudoTerminal terminal;
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<char, 128> name{};
    if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0 ||
        ::ptsname_r(master.Get(), name.data(), name.size()) != 0) {
        return terminal;
    }
    terminal.Master = std::move(master);
    terminal.SlavePath = name.data();
    return terminal;
}

} // namespace tarnwick::test
