#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// Answer of the read-fuses command as the head keeps it. AVR: [0] low fuse, [1] lock byte,
// [2] extended fuse, [3] high fuse; dsPIC: configuration bytes, [10] with the code-protection
// bits; SH-2: [0] flash control byte.
using FuseBlock = std::array<std::uint8_t, 16>;

// FuseErrors bits of an AVR unit: bit 0 JTAG enabled, bit 1 brown-out detection, bits 2-3 clock
// and boot settings, by processor code. 0 means the fuses are as the units require.
std::uint8_t AvrFuseErrors(std::uint8_t processorCode, const FuseBlock& fuses);

// Both lock bits programmed (lock mode 3): reading and writing the flash are protected.
constexpr bool AvrLocked(std::uint8_t lockByte) {
    return (lockByte & 0x03) == 0;
}

// Bit 1 of configuration byte 10 clear: the dsPIC code protection is set.
constexpr bool DsPicLocked(const FuseBlock& fuses) {
    return (fuses[10] & 0x02) == 0;
}

// The lock byte that protects the bootloader section: bits 6-7 set, bits 4-5 programmed.
constexpr std::uint8_t AvrBootLockValue(std::uint8_t lockByte) {
    return static_cast<std::uint8_t>((lockByte | 0xC0) & 0xCF);
}
constexpr bool AvrBootLocked(std::uint8_t lockByte) {
    return (lockByte & 0x30) == 0;
}

} // namespace tarnwick
