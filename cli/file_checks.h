#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// Why a file cannot be written (its folder missing or not writable, or the file itself
// read-only), or none. Nothing is created by the check.
std::optional<std::string> UnwritableFile(const std::string& path);

} // namespace tarnwick::cli
