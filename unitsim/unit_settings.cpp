#include "unitsim/unit_settings.h"

#include "platform/ini_file.h"

#include <string_view>

namespace tarnwick::unitsim {

namespace {

// The tool's setting of the scramble constant, named here too: the unit keeps its protocol
// apart from the link's code.
constexpr std::string_view kScrambleKeySetting = "ScrambleKey";

} // namespace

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
