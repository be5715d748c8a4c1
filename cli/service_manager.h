#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::cli {

// The service manager that runs the station: systemd's notification socket on Linux; none on
// Windows, where the station runs in a console of its own.

// The watchdog interval the service manager asks for; none without a watchdog.
std::optional<std::chrono::microseconds> ServiceWatchdogInterval();
// Sends one notification ("READY=1", "STATUS=...", "WATCHDOG=1", "STOPPING=1").
void NotifyServiceManager(const std::string& state);

} // namespace tarnwick::cli
