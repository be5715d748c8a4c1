#pragma once

#include "archive/kaldo.h"
#include "link/firmware_file.h"

#include <filesystem>
#include <string_view>

namespace tarnwick {

// Reads a firmware file once: its bytes, format, last-write time, version mark (for
// appMode, the process's AppMode) and SHA-256. A file that cannot be opened or read gives a
// value that says so; the upload then fails with the loader's message, as it always has.
FirmwareFile ReadFirmwareFile(const std::filesystem::path& path, int appMode);

// The firmware an updater carries, as the same kind of value: the entry name from the
// archive's root or its folder "\KALDO", its bytes read as a copy out of the archive, no
// file date, the mark of its name and the SHA-256 of its bytes.
FirmwareFile IncludedFirmwareFile(CKaldo& archive, std::string_view name);

} // namespace tarnwick
