#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/unique_fd.h"

namespace tarnwick {

// Reads up to out.size() bytes at offset, retrying short and interrupted reads;
// returns the number read (less only at the end of the file or on an error).
std::size_t ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes all of data at the current position; false when any of it was not written.
bool WriteAll(int fd, std::span<const std::uint8_t> data);

} // namespace tarnwick
