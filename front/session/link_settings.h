#pragma once

#include "platform/ini_file.h"

#include <cstdint>
#include <string_view>

namespace tarnwick {

// What a link takes from the settings file, read by the front ends and given to the link:
// the link itself never opens the file.

// The scramble constant K shared with the unit's bootloader: setting "ScrambleKey" of section
// "BOOTLOADER", 0 to 255, decimal or hex.
inline constexpr std::string_view kScrambleKeySetting = "ScrambleKey";

// The speed code the head read switches a high-speed unit to: setting "SpeedCode" of section
// "BOOTLOADER", one of the codes of the speed-code table (kSpeedCodes).
inline constexpr std::string_view kSpeedCodeSetting = "SpeedCode";

// The key in settings; kDefaultScrambleKey when it is missing, not a number or not 0 to 255.
std::uint8_t ScrambleKeyFromSettings(const IniFile& settings);

// The key in the settings file (SettingsFilePath()).
std::uint8_t ReadScrambleKey();

// The code in settings; kHighSpeedCode when it is missing, not a number or not a code of the
// table.
std::uint8_t SpeedCodeFromSettings(const IniFile& settings);

// The code a run uses: the one of baud when it is a rate of the table (an option given for
// one run), otherwise the settings' code.
std::uint8_t ChosenSpeedCode(const IniFile& settings, long long baud);

} // namespace tarnwick
