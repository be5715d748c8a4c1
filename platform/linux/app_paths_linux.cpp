#include "platform/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace tarnwick {

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only use
    return value != nullptr ? std::string(value) : std::string();
}

namespace {

std::filesystem::path HomeFolder() {
    std::string home = EnvironmentText("HOME");
    return home.empty() ? std::filesystem::path("/root") : std::filesystem::path(home);
}

std::filesystem::path XdgFolder(const char* variable, const char* fallbackBelowHome) {
    std::string value = EnvironmentText(variable);
    if (!value.empty() && value.front() == '/') {
        return value;
    }
    return HomeFolder() / fallbackBelowHome;
}

} // namespace

std::filesystem::path StationFolder() {
    std::string value = EnvironmentText("TARNWICK_DRIVE_C");
    return value.empty() ? std::filesystem::path("/etc/tarnwick") : std::filesystem::path(value);
}

std::filesystem::path ConfigFolder() {
    std::string value = EnvironmentText("TARNWICK_CONFIG_DIR");
    if (!value.empty()) {
        return value;
    }
    return XdgFolder("XDG_CONFIG_HOME", ".config") / "tarnwick";
}

std::filesystem::path StateFolder() {
    std::string value = EnvironmentText("TARNWICK_STATE_DIR");
    if (!value.empty()) {
        return value;
    }
    return XdgFolder("XDG_STATE_HOME", ".local/state") / "tarnwick";
}

std::filesystem::path OlderSettingsFolder() {
    return {};
}

std::filesystem::path OwnExecutable() {
    std::error_code error;
    std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : own;
}

} // namespace tarnwick
