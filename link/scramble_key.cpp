/*
 * Takes the scramble byte from the settings file. A value outside 0 to 255 gives the default: a
 * cast alone would turn 256 into 0.
 */
#include "link/scramble_key.h"

namespace tarnwick {

std::uint8_t ScrambleKeyFromSettings(const IniFile& settings) {
    int key = settings.ReadInteger(kSettingsSection, kScrambleKeySetting, kDefaultScrambleKey);
    return key >= 0 && key <= 0xFF ? static_cast<std::uint8_t>(key) : kDefaultScrambleKey;
}

std::uint8_t ReadScrambleKey() {
    IniFile settings;
    settings.Load(SettingsFilePath());
    return ScrambleKeyFromSettings(settings);
}

} // namespace tarnwick
