#pragma once

#include <filesystem>
#include <string_view>

namespace tarnwick {

// A path from the program's own text, which is UTF-8 everywhere. A path made straight from a
// char string is read in the C runtime's code page on Windows, not in UTF-8, so a name
// outside ASCII given on the command line would name another file there; char8_t text is
// read as UTF-8 on every system.
std::filesystem::path PathOfUtf8(std::string_view text);

} // namespace tarnwick
