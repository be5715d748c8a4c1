#pragma once

#include "platform/file_contents.h"

#include <cstddef>
#include <filesystem>
#include <limits>

namespace tarnwick {

// Opens path once and reads at most limit bytes of it. A FIFO by that name does not block.
FileContents ReadFileContents(const std::filesystem::path& path,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace tarnwick
