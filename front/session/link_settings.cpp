#include "front/session/link_settings.h"

#include "link/bootloader_protocol.h"
#include "link/scramble_key.h"
#include "link/speed_setting.h"
#include "platform/app_paths.h"

#include <algorithm>

namespace tarnwick {

std::uint8_t ScrambleKeyFromSettings(const IniFile& settings) {
    return ReadByteSetting(settings, kSettingsSection, kScrambleKeySetting)
        .Value.value_or(kDefaultScrambleKey);
}

std::uint8_t ReadScrambleKey() {
    IniFile settings;
    settings.Load(SettingsFilePath());
    return ScrambleKeyFromSettings(settings);
}

std::uint8_t SpeedCodeFromSettings(const IniFile& settings) {
    const int code = settings.ReadInteger(kSettingsSection, kSpeedCodeSetting, kHighSpeedCode);
    const bool listed = std::any_of(kSpeedCodes.begin(), kSpeedCodes.end(),
                                    [&](const SpeedCode& entry) { return entry.Code == code; });
    return listed ? static_cast<std::uint8_t>(code) : kHighSpeedCode;
}

std::uint8_t ChosenSpeedCode(const IniFile& settings, long long baud) {
    return SpeedCodeOfBaud(baud).value_or(SpeedCodeFromSettings(settings));
}

} // namespace tarnwick
