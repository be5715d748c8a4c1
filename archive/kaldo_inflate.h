#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick {

// The bytes a zlib stream (RFC 1950) inflates to, when that is exactly size bytes; nothing
// for a damaged stream, one that ends early or one that would run on past size. The
// result grows with what the stream really yields, so a size that lies costs no more
// memory than the stream's own output, and never more than size + 1 bytes.
std::optional<std::vector<std::uint8_t>> InflateExactly(std::span<const std::uint8_t> stream,
                                                        std::size_t size);

} // namespace tarnwick
