/*
 * Computes the checksum bit by bit, without a table or state between calls; empty data returns the
 * start value 1.
 */
#include "link/frame_crc.h"

namespace tarnwick {

std::uint16_t FrameCrc(std::span<const std::uint8_t> data, std::uint16_t poly) {
    std::uint16_t crc = 1;
    for (std::uint8_t byte : data) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 15 must be read before the shift discards it.
            const bool carry = (crc & 0x8000U) != 0;
            crc = static_cast<std::uint16_t>((crc << 1U) | ((byte >> bit) & 1U));
            if (carry) {
                crc ^= poly;
            }
        }
    }
    return crc;
}

} // namespace tarnwick
