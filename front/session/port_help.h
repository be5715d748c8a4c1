#pragma once

#include "platform/serial_types.h"

#include <filesystem>
#include <string>

namespace tarnwick {

// One line that tells the user why a port could not be opened and what to do about it:
// another program holds it, it does not exist, or the user lacks permission (then the
// group that owns the device is named, since joining it is the usual cure, and the
// package's udev rule that gives the console user access to USB adapters).
std::string PortOpenHelp(const std::string& portName, const std::filesystem::path& device,
                         const SerialError& error);

// A COM name the port catalogue does not hold: "cannot open COM3: the port does not exist
// (no entry COM3 in the port map <where the catalogue is kept>)": the port map's folder on
// Linux, the serial ports' registry key on Windows.
std::string MissingPortText(const std::string& portName);

} // namespace tarnwick
