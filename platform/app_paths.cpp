#include "platform/app_paths.h"

namespace tarnwick {

std::filesystem::path SettingsFilePath() {
    return ConfigFolder() / "Tarnwick_v2.1.ini";
}

std::filesystem::path IncludedSettingsFilePath() {
    return ConfigFolder() / "Tarnwick_v2.1_included.ini";
}

std::filesystem::path OwnFolder() {
    return OwnExecutable().parent_path();
}

} // namespace tarnwick
