#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::unitsim {

// Makes `<PortMapFolder>/COM<n>` a symbolic link to `device`. An existing entry that
// points at a present character device belongs to someone else and is refused; a
// dangling one is replaced. Returns an empty text on success.
std::string AddPortEntry(int comNumber, const std::string& device, std::filesystem::path& link);

// Removes `link` if it still points at `device`.
void RemovePortEntry(const std::filesystem::path& link, const std::string& device);

} // namespace tarnwick::unitsim
