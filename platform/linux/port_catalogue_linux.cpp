// The port catalogue of Linux: the port map.
#include "platform/linux/port_map.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace tarnwick {

namespace fs = std::filesystem;

ResolvedPort ResolvePortName(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        return {fs::path(name), 0};
    }
    const int number = PortNumberOfName(name);
    if (number == 0) {
        return {};
    }
    return {PortMapEntry(number), number};
}

fs::path PortDevicePath(int number) {
    return PortMapEntry(number);
}

bool PortKnown(int number) {
    std::error_code error;
    return fs::is_symlink(PortMapEntry(number), error);
}

bool PortPresent(int number) {
    std::error_code error;
    return fs::is_character_file(PortMapEntry(number), error);
}

fs::path CurrentDevice(const ResolvedPort& port) {
    std::error_code error;
    fs::path device = fs::canonical(port.Path, error);
    return error ? fs::path() : device;
}

std::optional<DeviceNode> CurrentDeviceNode(const ResolvedPort& port) {
    struct stat node {};
    if (port.Path.empty() || ::stat(port.Path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    return DeviceNode{static_cast<std::uint64_t>(node.st_dev),
                      static_cast<std::uint64_t>(node.st_ino)};
}

std::vector<PortEntry> ListPorts(PortScan scan) {
    const fs::path folder = PortMapFolder();
    if (scan == PortScan::RegisterNew) {
        std::error_code error;
        fs::create_directories(folder, error);
        RegisterSerialDevices(folder, SerialDeviceRoots{});
    }
    return PresentPorts(folder);
}

std::vector<CataloguedPort> CataloguedPorts() {
    std::vector<int> present;
    for (const PortEntry& entry : ListPorts(PortScan::RegisterNew)) {
        present.push_back(entry.Number);
    }
    std::vector<CataloguedPort> ports;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(PortMapFolder(), error)) {
        const int number = PortNumberOfEntryName(item.path().filename().string());
        if (number == 0) {
            continue;
        }
        std::error_code linkError;
        const fs::path target = fs::read_symlink(item.path(), linkError);
        ports.push_back({number, linkError ? std::string() : target.string(),
                         std::find(present.begin(), present.end(), number) != present.end()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const CataloguedPort& a, const CataloguedPort& b) { return a.Number < b.Number; });
    return ports;
}

std::string PortCatalogueLocation() {
    return PortMapFolder().string();
}

} // namespace tarnwick
