#pragma once

#include "platform/ini_file.h"

#include <cstdint>

namespace tarnwick {

// The scramble constant K of the line protocol, shared by the tool and the unit's
// bootloader: setting "ScrambleKey" of section "BOOTLOADER", 0 to 255, decimal or hex.
inline constexpr std::uint8_t kDefaultScrambleKey = 0x4B;
inline constexpr std::string_view kScrambleKeySetting = "ScrambleKey";

// The key in settings; the default when it is missing, not a number or not 0 to 255.
std::uint8_t ScrambleKeyFromSettings(const IniFile& settings);

// The key in the settings file (SettingsFilePath()).
std::uint8_t ReadScrambleKey();

} // namespace tarnwick
