#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// Whether the unit's firmware may be read back: only a unit whose boot flag says that a
// stable firmware is loaded holds one. The refusal (an "Error" box in the window) or
// none.
std::optional<std::string> DownloadRefusal(std::uint8_t bootFlag);

} // namespace tarnwick
