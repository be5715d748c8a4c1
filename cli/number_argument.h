#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// An address or value as the window's memory and EEPROM tools read it (ParseNumber),
// except that a text without any digit or a number beyond 2^31-1 is refused with a
// one-line complaint naming what, instead of becoming 0 or a wrapped value.
std::optional<int> NumberArgument(const std::string& what, const std::string& text);

} // namespace tarnwick::cli
