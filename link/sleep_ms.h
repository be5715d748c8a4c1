#pragma once

#include <chrono>
#include <thread>

namespace tarnwick {

// A plain pause: one the unit needs (a fuse or an EEPROM page being written), slept even
// while stopping. The pause before a retry is PortExchange::PauseAfterFailure.
inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace tarnwick
