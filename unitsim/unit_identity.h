#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::unitsim {

enum class UnitFamily { Avr = 0, DsPic = 1, Sh2 = 2 };

// What a unit's bootloader knows about itself. The memory layout follows from it:
//  - AVR: the bootloader occupies the top `bootloaderPages` x 256 bytes of flash, its 6-byte
//    head table the last 6 bytes; the 48-byte information block lies just below the
//    bootloader; the application area ends there.
//  - dsPIC: the same, with the 44-byte form of the information block.
//  - SH-2: the whole flash is application area; the 44-byte information form sits at
//    0x0FD4-0x0FFF; the bootloader keeps bytes 0-7 (its start vector).
struct UnitIdentity {
    UnitFamily family = UnitFamily::Avr;
    std::uint8_t processorCode = 0x07;
    std::uint8_t processorSubcode = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t hwKey = 0x0123;
    std::uint8_t customerVersion = 0;
    // Bits 0-1 = 2: advanced command set; bit 3: high speed; on SH-2 above 18: revision.
    std::uint8_t bootloaderVersion = 0x0A;
    std::uint8_t bootloaderPages = 8;  // units of 256 bytes
    std::uint32_t flashSize = 0x20000; // bytes, a multiple of 256
    int pageSize = 256;                // flash page in bytes: 64, 128 or 256
    // Answer of 0x05. AVR: low fuse, lock byte, extended fuse, high fuse.
    std::vector<std::uint8_t> fuses = DefaultAvrFuses();
    // AVR read-head answer: 1 or 2 bytes; 0 picks 1 up to 64 KB of flash, else 2.
    int headAnswerBytes = 0;
    // AVR bootloader code below the head table; empty = a pattern derived from the key.
    std::vector<std::uint8_t> bootloaderCode;

    // Fuses an ATmega128 unit needs (JTAG off, brown-out on, external crystal), unlocked.
    static std::vector<std::uint8_t> DefaultAvrFuses();

    static UnitIdentity Atmega128();
    static UnitIdentity Atmega8();
    static UnitIdentity Atmega328();
    static UnitIdentity DsPic30F4011();
    static UnitIdentity Sh7047();
    // "atmega128", "atmega8", "atmega328", "dspic30f4011", "sh7047".
    static std::optional<UnitIdentity> Preset(const std::string& name);
};

// The command set as the unit's bootloader version implies it: 0 basic, 1 advanced,
// 2 advanced revision (SH-2 only), plus 4 for high speed.
int UnitCommandSet(const UnitIdentity& identity);

// Layout derived from the identity.
std::uint32_t UnitBootloaderStart(const UnitIdentity& identity);
std::uint32_t UnitInfoAddress(const UnitIdentity& identity);
std::uint32_t UnitApplicationSize(const UnitIdentity& identity);
// The answer to read head (0x01).
std::vector<std::uint8_t> UnitHeadAnswer(const UnitIdentity& identity);
// The 6-byte AVR head table.
std::vector<std::uint8_t> UnitAvrHeadTable(const UnitIdentity& identity);
// Empty when the identity is usable, otherwise what is wrong with it.
std::string CheckUnitIdentity(const UnitIdentity& identity);

} // namespace tarnwick::unitsim
