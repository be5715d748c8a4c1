#pragma once

#include "link/reference_bootloader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

// Folder of the reference bootloader images, "TESTBL" in the given folder (the folder of the
// executable in the tool).
std::filesystem::path ReferenceBootloaderFolder(const std::filesystem::path& programFolder);

// The texts of the reference images of a hardware key in folder: the files "0x%04x-*.hex"
// (key in four lower-case hexadecimal digits, names compared without regard to case) in name
// order. A file that cannot be opened or read is left out; no folder gives none.
std::vector<std::string> ReadReferenceImages(const std::filesystem::path& folder,
                                             std::uint16_t hwKey);

// The images in folder, read at each head read that needs them.
ReferenceImageSource ReferenceImagesIn(std::filesystem::path folder);

// The images in TESTBL beside the running executable.
ReferenceImageSource ReferenceImagesBesideProgram();

} // namespace tarnwick
