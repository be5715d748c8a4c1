#pragma once

#include "archive/kaldo.h"
#include "hexfile/hex_file.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

// The bytes of the firmware an updater carries: the entry name from the archive's root,
// or, when it is not there, from its folder "\KALDO". Nothing when neither holds it or
// its data do not unpack to the recorded size.
std::optional<std::vector<std::uint8_t>> ExportIncludedFirmware(CKaldo& archive,
                                                                std::string_view name);

// LoadHex for a self-contained updater: reads the included firmware name from the
// archive in memory (lines as a copy out of the archive is read) instead of a file on
// disk. Whether the image was loaded; when not, the loader's MessageText says why, "LoadHex:
// Not enought memory !" when the archive holds no such firmware, as the loader has always said.
[[nodiscard]] bool LoadIncludedFirmware(THexFile& image, CKaldo& archive, std::string_view name);

} // namespace tarnwick
