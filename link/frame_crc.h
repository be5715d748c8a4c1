#pragma once

#include <cstdint>
#include <span>

namespace tarnwick {

// The polynomial of the line protocol's checksum.
inline constexpr std::uint16_t kFrameCrcPoly = 0x1083;

// The 16-bit checksum of the line protocol, also used to verify pages: the register
// starts at 1; each data bit, least significant first, is shifted in at bit 0, and when
// the bit shifted out of bit 15 was 1 the register is XORed with poly. No final XOR.
std::uint16_t FrameCrc(std::span<const std::uint8_t> data, std::uint16_t poly = kFrameCrcPoly);

} // namespace tarnwick
