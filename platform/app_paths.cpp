#include "platform/app_paths.h"

#include <system_error>

namespace tarnwick {

std::filesystem::path SettingsFilePath() {
    const char* name = "Tarnwick_v2.1.ini";
    std::filesystem::path current = ConfigFolder() / name;
    const std::filesystem::path older = OlderSettingsFolder();
    std::error_code error;
    if (!older.empty() && EnvironmentText("TARNWICK_CONFIG_DIR").empty() &&
        !std::filesystem::exists(current, error) &&
        std::filesystem::is_regular_file(older / name, error)) {
        return older / name;
    }
    return current;
}

std::filesystem::path IncludedSettingsFilePath() {
    return ConfigFolder() / "Tarnwick_v2.1_included.ini";
}

std::filesystem::path OwnFolder() {
    return OwnExecutable().parent_path();
}

} // namespace tarnwick
