#include "unitsim/port_entry.h"

#include "platform/linux/port_map.h"

#include <system_error>

namespace tarnwick::unitsim {

namespace fs = std::filesystem;

std::string AddPortEntry(int comNumber, const std::string& device, fs::path& link) {
    if (comNumber < 1 || comNumber > 255) {
        return "COM number must be 1 to 255";
    }
    const fs::path folder = PortMapFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return "cannot create port map folder " + folder.string() + ": " + error.message();
    }
    const fs::path entry = folder / ("COM" + std::to_string(comNumber));
    // symlink_status looks at the entry itself, so a dangling link is found here too; status then
    // follows it, and only a target that is a present character device other than ours ends the
    // call.
    if (fs::is_symlink(fs::symlink_status(entry, error))) {
        if (fs::is_character_file(fs::status(entry, error)) &&
            fs::read_symlink(entry, error) != fs::path(device)) {
            return entry.string() + " already names a present device";
        }
        fs::remove(entry, error);
    } else if (fs::exists(fs::symlink_status(entry, error))) {
        return entry.string() + " exists and is not a port map entry";
    }
    fs::create_symlink(device, entry, error);
    if (error) {
        return "cannot create " + entry.string() + ": " + error.message();
    }
    // link is set only here, so after a refusal the caller's path is unchanged.
    link = entry;
    return {};
}

void RemovePortEntry(const fs::path& link, const std::string& device) {
    std::error_code error;
    if (link.empty() || !fs::is_symlink(fs::symlink_status(link, error))) {
        return;
    }
    if (fs::read_symlink(link, error) == fs::path(device)) {
        fs::remove(link, error);
    }
}

} // namespace tarnwick::unitsim
