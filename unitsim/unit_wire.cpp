/*
 * Computes the checksum, acknowledge byte and line rates of the unit's side of the protocol, as
 * pure functions without shared state.
 */
#include "unitsim/unit_wire.h"

namespace tarnwick::unitsim {

std::uint16_t UnitFrameCrc(std::span<const std::uint8_t> bytes) {
    std::uint32_t reg = 1;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 15 must be saved first, since the masked shift drops it.
            const bool top = (reg & 0x8000U) != 0;
            reg = ((reg << 1) | ((byte >> bit) & 1U)) & 0xFFFFU;
            if (top) {
                reg ^= 0x1083U;
            }
        }
    }
    return static_cast<std::uint16_t>(reg);
}

std::uint8_t AcknowledgeByte(int index, bool ack) {
    // Index 2 with ACK gives 0x12; b1 and b4 set both check bits, so the result is 0xF2.
    const unsigned low = (static_cast<unsigned>(index) & 0x0FU) | (ack ? 0x10U : 0U);
    const unsigned b = low;
    const unsigned bit6 = ((b >> 0) ^ (b >> 2) ^ (b >> 4)) & 1U;
    const unsigned bit5 = ((b >> 1) ^ (b >> 3)) & 1U;
    return static_cast<std::uint8_t>(0x80U | (bit6 << 6) | (bit5 << 5) | low);
}

long BaudOfSpeedCode(int code) {
    switch (code) {
    case 1:
        return 115200;
    case 2:
        return 250000;
    case 3:
        return 500000;
    case 4:
        return 1000000;
    case 34:
        return 345500;
    case 69:
        return 691000;
    default:
        return kStartBaud;
    }
}

} // namespace tarnwick::unitsim
