#include "cli/service_manager.h"

namespace tarnwick::cli {

std::optional<std::chrono::microseconds> ServiceWatchdogInterval() {
    return std::nullopt;
}

void NotifyServiceManager(const std::string& /*state*/) {}

} // namespace tarnwick::cli
