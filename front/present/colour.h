#pragma once

#include <cstdint>

namespace tarnwick {

// A colour as the front ends show it: the window's controls, the station's page.
struct Rgb {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kLabelGrey{128, 128, 128};
inline constexpr Rgb kLabelDark{0, 0, 0};

} // namespace tarnwick
