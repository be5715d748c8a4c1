#pragma once

#include "platform/serial_transport.h"
#include "platform/serial_types.h"

#include <filesystem>
#include <memory>

namespace tarnwick {

// Opens a serial device by the path the port catalogue gives for a name (ResolvePortName)
// for exclusive use, read and write, raw 8N1 without flow control at baud. Returns null and
// fills error when the device cannot be opened. On Linux a real tty or a pseudo-terminal:
// no controlling terminal, TIOCEXCL and an advisory lock against a second user, and low
// latency where a USB adapter allows it.
std::unique_ptr<SerialTransport> OpenSerialDevice(const std::filesystem::path& device, int baud,
                                                  SerialError& error);

} // namespace tarnwick
