/*
 * Describes the simulated units and derives from a description their memory layout, command set
 * and head answers. The presets start from the defaults in UnitIdentity and override what differs.
 * The layout functions build on one another: the bootloader start gives the information block's
 * address, which on AVR and dsPIC is also the application size. They subtract unsigned values
 * without checking, so an identity from outside should pass CheckUnitIdentity first. Nothing here
 * keeps state between calls.
 */
#include "unitsim/unit_identity.h"

namespace tarnwick::unitsim {

std::vector<std::uint8_t> UnitIdentity::DefaultAvrFuses() {
    // Starting from 0xFF leaves the lock byte (index 1) unlocked and the extended fuse (index 2)
    // unprogrammed.
    std::vector<std::uint8_t> fuses(4, 0xFF);
    fuses[0] = 0x2E;
    fuses[3] = 0xC8;
    return fuses;
}

UnitIdentity UnitIdentity::Atmega128() {
    return UnitIdentity{};
}

UnitIdentity UnitIdentity::Atmega8() {
    UnitIdentity id;
    id.processorCode = 0x03;
    id.flashSize = 0x2000;
    id.pageSize = 64;
    // Four pages take 0x400 bytes, so the bootloader starts at 0x1C00 and the information block at
    // 0x1BD0.
    id.bootloaderPages = 4;
    return id;
}

UnitIdentity UnitIdentity::Atmega328() {
    UnitIdentity id;
    id.processorCode = 0x15;
    id.flashSize = 0x8000;
    id.pageSize = 128;
    id.bootloaderPages = 8;
    id.fuses = {0xE6, 0xFF, 0xFC, 0xD9};
    return id;
}

UnitIdentity UnitIdentity::DsPic30F4011() {
    UnitIdentity id;
    id.family = UnitFamily::DsPic;
    id.processorCode = 0x72;
    id.processorSubcode = 0x24;
    id.deviceId = 0x0101;
    id.flashSize = 0x10000;
    id.pageSize = 128;
    id.bootloaderPages = 16;
    id.bootloaderVersion = 0x02;
    id.fuses = std::vector<std::uint8_t>(16, 0xFF);
    return id;
}

UnitIdentity UnitIdentity::Sh7047() {
    UnitIdentity id;
    id.family = UnitFamily::Sh2;
    id.processorCode = 0x82;
    id.processorSubcode = 0x47;
    id.flashSize = 0x40000;
    id.pageSize = 128;
    id.bootloaderPages = 16;
    id.bootloaderVersion = 0x1A;
    id.fuses = {0x80};
    return id;
}

// The match is exact and case-sensitive; an unknown name gives nullopt, not a default unit.
std::optional<UnitIdentity> UnitIdentity::Preset(const std::string& name) {
    if (name == "atmega128") {
        return Atmega128();
    }
    if (name == "atmega8") {
        return Atmega8();
    }
    if (name == "atmega328") {
        return Atmega328();
    }
    if (name == "dspic30f4011") {
        return DsPic30F4011();
    }
    if (name == "sh7047") {
        return Sh7047();
    }
    return std::nullopt;
}

// Worked values: the default version 0x0A has low bits 2 and bit 3 set, giving 1 + 4 = 5; the
// dsPIC preset's 0x02 gives 1; the SH-2 preset's 0x1A (26) gives 2 + 4 = 6.
int UnitCommandSet(const UnitIdentity& identity) {
    const int v = identity.bootloaderVersion;
    int set = (v & 3) == 2 ? 1 : 0;
    // Replaces the result of the low bits instead of adding to it, so it must come before the
    // high-speed 4 is added.
    if (identity.family == UnitFamily::Sh2 && v > 18) {
        set = 2;
    }
    if ((v & 8) != 0) {
        set += 4;
    }
    return set;
}

std::uint32_t UnitBootloaderStart(const UnitIdentity& identity) {
    if (identity.family == UnitFamily::Sh2) {
        // One past the end of flash: the SH-2 bootloader takes no room at the top.
        return identity.flashSize;
    }
    return identity.flashSize - identity.bootloaderPages * 256U;
}

std::uint32_t UnitInfoAddress(const UnitIdentity& identity) {
    switch (identity.family) {
    case UnitFamily::Avr:
        return UnitBootloaderStart(identity) - 48;
    case UnitFamily::DsPic:
        return UnitBootloaderStart(identity) - 44;
    case UnitFamily::Sh2:
        break;
    }
    // The 44 bytes from here end at 0x0FFF, which is why a flash below 0x1000 bytes is refused.
    return 0x0FD4;
}

std::uint32_t UnitApplicationSize(const UnitIdentity& identity) {
    // The SH-2 information block lies inside the application area, so it does not end that area as
    // it does for the other families.
    return identity.family == UnitFamily::Sh2 ? identity.flashSize : UnitInfoAddress(identity);
}

std::vector<std::uint8_t> UnitAvrHeadTable(const UnitIdentity& identity) {
    return {identity.bootloaderVersion,
            identity.bootloaderPages,
            static_cast<std::uint8_t>(identity.hwKey & 0xFF),
            static_cast<std::uint8_t>(identity.hwKey >> 8),
            identity.customerVersion,
            identity.processorCode};
}

std::vector<std::uint8_t> UnitHeadAnswer(const UnitIdentity& identity) {
    if (identity.family == UnitFamily::Avr) {
        int bytes = identity.headAnswerBytes;
        if (bytes == 0) {
            // For 8 KB the single byte is (8192 - 512) / 512 = 15, read back as 15 x 512 + 256 =
            // 0x1F00, the last block.
            bytes = identity.flashSize <= 0x10000 ? 1 : 2;
        }
        if (bytes == 1) {
            // The tool reads one byte b as the last 256-byte block at b x 512 + 256.
            return {static_cast<std::uint8_t>((identity.flashSize - 512) / 512)};
        }
        // This is the index of the last block, not a count: 128 KB gives 511, sent low byte first
        // as FF 01.
        const std::uint32_t top = (identity.flashSize - 256) / 256;
        return {static_cast<std::uint8_t>(top & 0xFF), static_cast<std::uint8_t>(top >> 8)};
    }
    // Here the value is a count of 256-byte blocks, so 64 KB gives 256, sent as 00 01.
    const std::uint32_t pages = identity.flashSize / 256;
    return {static_cast<std::uint8_t>(pages & 0xFF),
            static_cast<std::uint8_t>(pages >> 8),
            identity.bootloaderVersion,
            identity.bootloaderPages,
            static_cast<std::uint8_t>(identity.hwKey & 0xFF),
            static_cast<std::uint8_t>(identity.hwKey >> 8),
            0xFF,
            identity.customerVersion,
            identity.processorCode,
            identity.processorSubcode,
            static_cast<std::uint8_t>(identity.deviceId & 0xFF),
            static_cast<std::uint8_t>(identity.deviceId >> 8),
            0xFF,
            0xFF};
}

// Returns at the first rule broken, so a text names one problem even when there are several.
std::string CheckUnitIdentity(const UnitIdentity& identity) {
    if (identity.pageSize != 64 && identity.pageSize != 128 && identity.pageSize != 256) {
        return "page size must be 64, 128 or 256";
    }
    if (identity.flashSize < 0x1000 || identity.flashSize % 256 != 0 ||
        identity.flashSize > 0x1000000) {
        return "flash size must be a multiple of 256 between 4 KB and 16 MB";
    }
    // The extra 256 bytes leave room below the bootloader for the information block and keep the
    // layout subtractions from wrapping below zero.
    if (identity.family != UnitFamily::Sh2 &&
        (identity.bootloaderPages == 0 ||
         identity.bootloaderPages * 256U + 256U >= identity.flashSize)) {
        return "bootloader does not fit the flash";
    }
    // The byte's largest value, 255, stands for block 0x1FF00, the last one of 128 KB.
    if (identity.family == UnitFamily::Avr && identity.flashSize > 0x20000 &&
        identity.headAnswerBytes == 1) {
        return "a one-byte head answer cannot describe more than 128 KB";
    }
    if (identity.family == UnitFamily::Sh2 && identity.flashSize < 0x1000) {
        return "SH-2 flash must hold the information block at 0x0FD4";
    }
    if (identity.fuses.size() > 16) {
        return "at most 16 fuse bytes";
    }
    return {};
}

} // namespace tarnwick::unitsim
