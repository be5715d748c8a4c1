#pragma once

#include "product/processor.h"

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick {

// The raw head tables as the unit reports them: AVR units keep six bytes at the end of
// their program memory, dsPIC and SH-2 units send fourteen bytes in the read-head answer.
using AvrHeadBytes = std::array<std::uint8_t, 6>;
using WideHeadBytes = std::array<std::uint8_t, 14>;

// The values of either head table, by name.
struct HeadValues {
    std::uint8_t BootloaderVersion = 0xFF;
    std::uint8_t BootloaderPages = 0xFF;
    std::uint16_t HwKey = 0xFFFF;
    std::uint8_t CustomerVersion = 0xFF;
    std::uint8_t ProcessorCode = 0xFF;
    std::uint16_t FlashPages = 0; // dsPIC and SH-2 only
    std::uint8_t ProcessorSubcode = 0;
    std::uint16_t DeviceId = 0;
};

HeadValues AvrHeadValues(const AvrHeadBytes& table);
HeadValues WideHeadValues(const WideHeadBytes& table);

// MemoryTop from the read-head answer: a one-byte answer counts 512-byte units and names the
// last 256-byte block, a longer one gives the memory size in 256-byte units. 0 for no bytes.
std::int32_t MemoryTopOfAnswer(std::span<const std::uint8_t> answer);

// Byte 8 of an answer of at least nine bytes names dsPIC (0x60-0x7F) or SH-2 (0x80-0x9F);
// everything else is an AVR unit.
ProcessorFamily FamilyOfAnswer(std::span<const std::uint8_t> answer);

// Head-table tests: 0 valid, 8 corrupted, 255 empty (only an AVR table can be empty).
constexpr std::int32_t HwTableValid = 0;
constexpr std::int32_t HwTableCorrupted = 8;
constexpr std::int32_t HwTableEmpty = 255;
std::int32_t TestAvrHeadTable(const AvrHeadBytes& table);
std::int32_t TestWideHeadTable(const WideHeadBytes& table);

// The trace text of a failed head-table test.
const char* HeadTableTraceText(std::int32_t hwTableStatus);

// CommandSet bits: 0 BASIC, 1 ADVANCED, 2 ADVANCED REV, plus CommandSetHighSpeed.
constexpr std::int32_t CommandSetHighSpeed = 4;
std::int32_t CommandSetOf(std::uint8_t bootloaderVersion, ProcessorFamily family);

} // namespace tarnwick
