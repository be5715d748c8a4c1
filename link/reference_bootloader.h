#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tarnwick {

// Folder of the reference bootloader images, "TESTBL" in the given folder (the folder of the
// executable in the tool).
std::filesystem::path ReferenceBootloaderFolder(const std::filesystem::path& programFolder);

// Compares the bootloader read back from an AVR unit with the reference images for its key,
// the files "0x%04x-*.hex" (key in four lower-case hexadecimal digits) in the reference
// folder, tried in name order. 0 (fail) when at least one image could be read and none
// matches bootloaderStart .. bootloaderStart + bootloaderPages x 256 of bootImage; non-zero
// (pass) when one matches, or when no image exists or none could be read.
int CheckBootloaderImage(const std::filesystem::path& referenceFolder, std::uint16_t hwKey,
                         std::int32_t bootloaderStart, std::int32_t bootloaderPages,
                         std::span<const std::uint8_t> bootImage);

} // namespace tarnwick
