#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// "Can't open file ! <path>: <problem>": a firmware file that could not be read.
std::string CantOpenFileText(const std::string& path, const std::string& problem);

// Why a file cannot be written (its folder missing or not writable, or the file itself
// read-only), or none. Nothing is created by the check.
std::optional<std::string> UnwritableFile(const std::string& path);

} // namespace tarnwick::cli
