#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

// The reference bootloader images of a hardware key as the front end found them: the text of
// each image that could be read, in the order they are tried. The link reads no files; a
// front end gives it this (empty: no images).
using ReferenceImageSource = std::function<std::vector<std::string>(std::uint16_t hwKey)>;

// What the comparison of a unit's bootloader with the reference images found.
enum class BootloaderCheck : std::uint8_t {
    Matches,    // one of the images matches
    NotChecked, // no image, none could be read, or the head gives no bootloader to compare
    Differs,    // images were read and none matches: the head read fails
};

// Compares the bootloader read back from an AVR unit with the reference images of its key
// (Intel HEX texts, read as a file is read): bootloaderStart .. bootloaderStart +
// bootloaderPages x 256 of each image against bootImage.
BootloaderCheck CheckBootloaderImage(std::span<const std::string> referenceImages,
                                     std::int32_t bootloaderStart, std::int32_t bootloaderPages,
                                     std::span<const std::uint8_t> bootImage);

} // namespace tarnwick
