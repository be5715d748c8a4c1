#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The serial ports of this computer by COM number, as the user knows them. On Linux the
// port map stands behind it (a folder of COM<n> links to devices); each platform has
// its own catalogue behind these operations.

// One present port.
struct PortEntry {
    int Number = 0;
    std::filesystem::path Device; // what stands behind the number, links resolved
};

// Every port the catalogue holds, present or absent.
struct CataloguedPort {
    int Number = 0;
    std::string Device; // where the catalogue's entry leads, as the entry says it
    bool Present = false;
};

// The highest COM number a port can have.
inline constexpr int kHighestPortNumber = 9999;

// The COM number in a port name as a user gives it: "COM7" in any case, or "7" alone;
// 1 to 9999 without leading zeros. 0 for any other name.
int PortNumberOfName(std::string_view name);

// A port as a user names it: a COM number (see PortNumberOfName), or a device name
// taken as it is (Number 0). An empty Path means the name is neither.
struct ResolvedPort {
    std::filesystem::path Path;
    int Number = 0;
};
ResolvedPort ResolvePortName(std::string_view name);

// What opens COM n, whether or not it is there.
std::filesystem::path PortDevicePath(int number);

// Whether the catalogue holds COM n at all (present or not).
bool PortKnown(int number);
// Whether COM n is there now.
bool PortPresent(int number);
// The device behind a resolved port now, links resolved; empty when nothing is there.
std::filesystem::path CurrentDevice(const ResolvedPort& port);
// The very device behind a resolved port now, as its file system knows it: a device made
// anew under the same name (an adapter back under the device name it had) is another, so a
// port that went and came back is told from one that stayed. None when nothing is there.
struct DeviceNode {
    std::uint64_t FileSystem = 0;
    std::uint64_t Node = 0;
    bool operator==(const DeviceNode&) const = default;
};
std::optional<DeviceNode> CurrentDeviceNode(const ResolvedPort& port);

// Listing may first give numbers to real serial devices seen for the first time, so that
// an adapter keeps its number from then on (KnownOnly leaves the catalogue as it is).
enum class PortScan { RegisterNew, KnownOnly };

// The present ports, by number.
std::vector<PortEntry> ListPorts(PortScan scan = PortScan::RegisterNew);

// Every port of the catalogue, by number, after registering new devices.
std::vector<CataloguedPort> CataloguedPorts();

// Where the catalogue is kept, for messages (the port map's folder on Linux).
std::string PortCatalogueLocation();

} // namespace tarnwick
