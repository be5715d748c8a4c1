#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick::test {

// Whether a process ("self", or a process id) has a descriptor open on device, also after
// the device node was removed.
inline bool HoldsDevice(const std::filesystem::path& device, const std::string& process = "self") {
    std::error_code ec;
    const std::filesystem::path descriptors = std::filesystem::path("/proc") / process / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, ec)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && (target == device || target.string() == device.string() + " (deleted)")) {
            return true;
        }
    }
    return false;
}

} // namespace tarnwick::test
