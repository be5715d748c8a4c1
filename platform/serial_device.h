#pragma once

#include "platform/serial_transport.h"
#include "platform/serial_types.h"

#include <filesystem>
#include <memory>

namespace tarnwick {

// Opens a serial device (a real tty or a pseudo-terminal) for exclusive use: read and
// write, no controlling terminal, TIOCEXCL and an advisory lock against a second user,
// raw 8N1 without flow control at baud, and low latency where a USB adapter allows it.
// Returns null and fills error when the device cannot be opened.
std::unique_ptr<SerialTransport> OpenSerialDevice(const std::filesystem::path& device, int baud,
                                                  SerialError& error);

} // namespace tarnwick
