#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// Helpers on host file names for the updater builder.

struct SplitHostPath {
    std::string Directory; // text before the last "/", empty when there is none
    std::string Name;      // text after it, one trailing "." removed
};

// Splits a file path at its last "/". Each part is cut to 259 bytes at a UTF-8
// character boundary, as it would fit a 260-byte name buffer.
SplitHostPath SplitPath(std::string_view path);

struct HostFileInfo {
    int Kind = 0;           // 0 missing or 4 GiB or more, 1 regular file, 2 directory
    std::uint64_t Time = 0; // last-write time as FILETIME
    std::uint64_t Size = 0;
};

HostFileInfo GetFileInfo(const std::filesystem::path& path);

} // namespace tarnwick
