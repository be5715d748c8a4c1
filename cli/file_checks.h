#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// Why a file named on the command line cannot be read, or none. Checked before the
// port is opened, so that a typing error never touches a unit.
std::optional<std::string> UnreadableFile(const std::string& path);

// Why a file cannot be written (its folder missing or not writable, or the file itself
// read-only), or none. Nothing is created by the check.
std::optional<std::string> UnwritableFile(const std::string& path);

} // namespace tarnwick::cli
