#pragma once

#include "platform/ini_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The speed code the head read switches a high-speed unit to: setting "SpeedCode" of section
// "BOOTLOADER", one of the codes of the speed-code table (kSpeedCodes).
inline constexpr std::string_view kSpeedCodeSetting = "SpeedCode";

// The code in settings; kHighSpeedCode when it is missing, not a number or not a code of the
// table.
std::uint8_t SpeedCodeFromSettings(const IniFile& settings);

// The code a run uses: the one of baud when it is a rate of the table (an option given for
// one run), otherwise the settings' code.
std::uint8_t ChosenSpeedCode(const IniFile& settings, long long baud);

// The code whose rate is baud; nullopt when no code of the table has that rate.
std::optional<std::uint8_t> SpeedCodeOfBaud(long long baud);

// The table's rates from the lowest, as "115200, 250000, ..., 1000000".
std::string SpeedRatesText();

// Why a head read's speed change failed: the port cannot run the rate (the unit was not
// switched), or the unit did not answer at it.
std::string RateRefusedText(int baud);
std::string RateSilentText(int baud);

} // namespace tarnwick
