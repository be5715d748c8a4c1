#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// The code whose rate is baud; nullopt when no code of the table has that rate.
std::optional<std::uint8_t> SpeedCodeOfBaud(long long baud);

// The table's rates from the lowest, as "115200, 250000, ..., 1000000".
std::string SpeedRatesText();

// Why a head read's speed change failed: the port cannot run the rate (the unit was not
// switched), or the unit did not answer at it.
std::string RateRefusedText(int baud);
std::string RateSilentText(int baud);

} // namespace tarnwick
