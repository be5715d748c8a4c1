#pragma once

#include "platform/port_catalogue.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The port map stands in for the COM number database: a folder (PortMapFolder()) whose
// entries "COM<n>" are symbolic links to serial devices. The port catalogue of Linux.

// The port map: TARNWICK_PORT_DIR, default <ConfigFolder>/ports.
std::filesystem::path PortMapFolder();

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

// Gives each real serial device that has no entry yet the lowest free number: the entry
// links to the device's stable name under StableNames where it has one, so that a USB
// adapter keeps its number when it comes back on another ttyUSB name. Entries are never
// removed, so an absent adapter keeps its number too. Returns the numbers given.
std::vector<int> RegisterSerialDevices(const std::filesystem::path& folder,
                                       const SerialDeviceRoots& roots);

// The entries of folder whose links lead to an existing character device, by number.
std::vector<PortEntry> PresentPorts(const std::filesystem::path& folder);

// Makes COM n in folder a link to device. Refuses (false, with the reason) when an entry
// of that number exists already and leads elsewhere.
bool AddPortLink(const std::filesystem::path& folder, int number,
                 const std::filesystem::path& device, std::string& reason);

// Removes COM n from folder if it is a link to device.
void RemovePortLink(const std::filesystem::path& folder, int number,
                    const std::filesystem::path& device);

} // namespace tarnwick
