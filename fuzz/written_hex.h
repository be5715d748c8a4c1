#pragma once

#include "hexfile/hex_file.h"

#include <string>

namespace tarnwick::fuzz {

// The image as the program's own writer puts it into a file: Intel HEX records with
// CR LF line ends. Empty when the writer failed.
std::string WrittenHex(const THexFile& image);

} // namespace tarnwick::fuzz
