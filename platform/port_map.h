#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The port map stands in for the COM number database: a folder (PortMapFolder()) whose
// entries "COM<n>" are symbolic links to serial devices.

// One present port of the map.
struct PortEntry {
    int Number = 0;
    std::filesystem::path Device; // where the entry's link leads, links resolved
};

// Where the machine's serial devices are found; tests point these at folders of their own.
struct SerialDeviceRoots {
    std::filesystem::path SysClassTty = "/sys/class/tty";
    std::filesystem::path StableNames = "/dev/serial/by-id";
    std::filesystem::path Dev = "/dev";
};

// The map entry of COM n in folder (whether or not it exists).
std::filesystem::path PortMapEntry(const std::filesystem::path& folder, int number);
std::filesystem::path PortMapEntry(int number);

// The COM number of an entry name "COM<n>" (1 to 9999), or 0 for any other name.
int PortNumberOfEntryName(std::string_view name);

// A port as a user names it: "COM7" (any case) or "7" mean COM 7 of the map; a name
// with a '/' is a device path taken as it is. Number is 0 for a device path. An empty
// Path means the name is neither.
struct ResolvedPort {
    std::filesystem::path Path;
    int Number = 0;
};
ResolvedPort ResolvePortName(std::string_view name);

// Gives each real serial device that has no entry yet the lowest free number: the entry
// links to the device's stable name under StableNames where it has one, so that a USB
// adapter keeps its number when it comes back on another ttyUSB name. Entries are never
// removed, so an absent adapter keeps its number too. Returns the numbers given.
std::vector<int> RegisterSerialDevices(const std::filesystem::path& folder,
                                       const SerialDeviceRoots& roots);

// The entries of folder whose links lead to an existing character device, by number.
std::vector<PortEntry> PresentPorts(const std::filesystem::path& folder);

// The device node a path leads to (links followed), as its file system knows it. A node made
// anew under the same name (an adapter back under the ttyUSB name it had) is another node, so
// a port that went and came back is told from one that stayed.
struct DeviceNode {
    std::uint64_t FileSystem = 0;
    std::uint64_t Inode = 0;
    bool operator==(const DeviceNode&) const = default;
};
// None when path leads to no character device.
std::optional<DeviceNode> DeviceNodeAt(const std::filesystem::path& path);

// The list of ports shown to the user: registers new real devices in the port map
// (created when missing), then lists the present ports.
std::vector<PortEntry> ListPorts();

// Makes COM n in folder a link to device. Refuses (false, with the reason) when an entry
// of that number exists already and leads elsewhere.
bool AddPortLink(const std::filesystem::path& folder, int number,
                 const std::filesystem::path& device, std::string& reason);

// Removes COM n from folder if it is a link to device.
void RemovePortLink(const std::filesystem::path& folder, int number,
                    const std::filesystem::path& device);

} // namespace tarnwick
