/*
 * Compares an AVR unit's fuse bytes with the values its processor code calls for and collects the
 * deviations as bits.
 */
#include "product/fuse_check.h"

namespace tarnwick {

std::uint8_t AvrFuseErrors(std::uint8_t processorCode, const FuseBlock& fuses) {
    const std::uint8_t fl = fuses[0];
    const std::uint8_t fe = fuses[2];
    const std::uint8_t fh = fuses[3];
    // Tested for all processor codes. A programmed AVR fuse bit reads as 0, so a clear bit 0x40
    // means enabled.
    std::uint8_t errors = (fh & 0x40) == 0 ? 0x01 : 0x00;
    auto set = [&errors](bool condition, std::uint8_t bits) {
        if (condition) {
            errors |= bits;
        }
    };
    // For code 0x03 a low fuse of 0x2E passes, while 0x6E sets 0x02. Where 0x0C is given, one
    // mismatch sets bits 2 and 3 together.
    switch (processorCode) {
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x0E:
    case 0x0F:
        set((fl & 0xC0) != 0, 0x02);
        set((fh & 0x10) != 0, 0x04);
        set((fl & 0x3F) != 0x2E, 0x08);
        break;
    case 0x15:
        set((fe & 0x07) != 0x04, 0x02);
        set((fh & 0xF0) != 0xD0, 0x04);
        set(fl != 0xE6, 0x08);
        break;
    case 0x19:
        set((fe & 0x07) != 0x04, 0x02);
        set((fh & 0xF0) != 0xD0, 0x04);
        break;
    case 0x16:
    case 0x17:
        set((fe & 0x0E) != 0x0C, 0x02);
        set((fl & 0x3F) != 0x2E, 0x0C);
        break;
    case 0x27:
    case 0x2F:
        set((fe & 0x07) != 0x04, 0x02);
        set((fl & 0x3F) != 0x26 && (fl & 0x3F) != 0x17, 0x0C);
        break;
    // Other codes report the JTAG bit alone.
    default:
        break;
    }
    return errors;
}

} // namespace tarnwick
