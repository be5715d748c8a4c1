#include "front/session/port_help.h"

#include "platform/file_access.h"
#include "platform/port_catalogue.h"

#include <array>
#include <string_view>

namespace tarnwick {

namespace {

// The package's udev rule tags USB serial adapters for the user of the console session, so a
// technician at the station needs no group.
constexpr std::string_view kUdevRuleHint =
    "for a USB adapter at the station's console, install the tarnwick package, whose udev "
    "rule 70-tarnwick.rules gives the logged-in user access, and plug the adapter in again";

std::string Named(const std::string& portName, const std::filesystem::path& device) {
    if (device.empty() || portName == device.string()) {
        return portName;
    }
    return portName + " (" + device.string() + ")";
}

} // namespace

std::string MissingPortText(const std::string& portName) {
    return "cannot open " + portName + ": the port does not exist (no entry " + portName +
           " in the port map " + PortCatalogueLocation() + ")";
}

std::string PortOpenHelp(const std::string& portName, const std::filesystem::path& device,
                         const SerialError& error) {
    const std::string port = Named(portName, device);
    switch (error.Kind) {
    case SerialErrorKind::Busy:
        return "cannot open " + port +
               ": the port is busy, another program holds it; close that program or let it "
               "release the port, then try again";
    case SerialErrorKind::NotFound:
    case SerialErrorKind::Gone:
        return "cannot open " + port +
               ": the port does not exist (is the adapter plugged in?); `tarnwick-cli ports` "
               "lists the ports present";
    case SerialErrorKind::AccessDenied: {
        const std::string group = OwningGroupName(device);
        if (group.empty()) {
            return "cannot open " + port + ": permission denied; " + std::string(kUdevRuleHint);
        }
        return "cannot open " + port + ": permission denied; your user must be in the group '" +
               group + "' that owns the device (sudo usermod -aG " + group +
               " $USER, then log in again), or " + std::string(kUdevRuleHint);
    }
    case SerialErrorKind::NotSerial:
        return "cannot open " + port + ": not a serial device";
    default:
        return "cannot open " + port + ": " + error.Reason;
    }
}

} // namespace tarnwick
