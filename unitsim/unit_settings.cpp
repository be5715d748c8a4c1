#include "unitsim/unit_settings.h"

#include "link/scramble_key.h"
#include "platform/ini_file.h"

namespace tarnwick::unitsim {

std::filesystem::path ToolSettingsFile() {
    return SettingsFilePath();
}

std::uint8_t ReadScrambleKey(const std::filesystem::path& iniFile, std::uint8_t fallback,
                             std::string& warning) {
    IniFile settings;
    settings.Load(iniFile);
    if (!settings.HasKey(kSettingsSection, kScrambleKeySetting)) {
        return fallback;
    }
    const std::string value = settings.ReadString(kSettingsSection, kScrambleKeySetting, "");
    int number = -1;
    if (!ParseSettingInteger(value, number) || number < 0 || number > 255) {
        warning = "ScrambleKey \"" + value + "\" in " + iniFile.string() +
                  " is not a byte value; using the default";
        return fallback;
    }
    return static_cast<std::uint8_t>(number);
}

} // namespace tarnwick::unitsim
