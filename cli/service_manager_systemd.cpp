#include "cli/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace tarnwick::cli {

std::optional<std::chrono::microseconds> ServiceWatchdogInterval() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(usec);
}

void NotifyServiceManager(const std::string& state) {
    (void)sd_notify(0, state.c_str());
}

} // namespace tarnwick::cli
