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

// Compares the bootloader read back from an AVR unit with the reference images of its key
// (Intel HEX texts, read as a file is read). 0 (fail) when at least one image could be read
// and none matches bootloaderStart .. bootloaderStart + bootloaderPages x 256 of bootImage;
// non-zero (pass) when one matches, or when there is no image or none could be read.
int CheckBootloaderImage(std::span<const std::string> referenceImages, std::int32_t bootloaderStart,
                         std::int32_t bootloaderPages, std::span<const std::uint8_t> bootImage);

} // namespace tarnwick
