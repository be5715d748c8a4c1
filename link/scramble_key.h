#pragma once

#include <cstdint>

namespace tarnwick {

// The scramble constant K of the line protocol, shared by the tool and the unit's
// bootloader, when the front end gives the link no other (the setting "ScrambleKey").
inline constexpr std::uint8_t kDefaultScrambleKey = 0x4B;

} // namespace tarnwick
