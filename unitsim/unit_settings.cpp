#include "unitsim/unit_settings.h"

#include "platform/app_paths.h"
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
    const ByteSetting key = ReadByteSetting(settings, kSettingsSection, kScrambleKeySetting);
    if (key.Present && !key.Value) {
        warning = "ScrambleKey \"" + key.Text + "\" in " + iniFile.string() +
                  " is not a byte value; using the default";
    }
    return key.Value.value_or(fallback);
}

} // namespace tarnwick::unitsim
