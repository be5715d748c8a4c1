#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::unitsim {

// The memories a simulated unit keeps between runs. File layout: the 8 bytes "TWKUNIT1",
// flash size, EEPROM size and fuse count as 32-bit little-endian values, then the flash,
// EEPROM and fuse bytes.
struct UnitImage {
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::uint8_t> fuses;
};

// Both return an empty text on success, else the reason.
std::string ReadUnitImage(const std::filesystem::path& file, UnitImage& image);
// Written to a temporary file beside the target and renamed over it, so that a crash
// never leaves a half-written image.
std::string WriteUnitImage(const std::filesystem::path& file, const UnitImage& image);

} // namespace tarnwick::unitsim
