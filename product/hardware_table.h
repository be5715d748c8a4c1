#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "product/processor.h"

namespace tarnwick {

// Texts are limited as in the unit's head record: at most 99 bytes each.
inline constexpr std::size_t kHardwareTextLimit = 99;

// One entry of the hardware table. An entry serves the keys HwKey to LastHwKey (one key,
// or two consecutive keys that share the entry).
struct HwTableEntry {
    std::uint16_t HwKey = 0;
    std::uint16_t LastHwKey = 0;
    ProcessorFamily Family = ProcessorFamily::Avr;
    std::string HardwareName;
    std::string FirmwareNamePatterns; // ";"-separated; empty = the hardware name
};

struct HardwareTableParse {
    std::vector<HwTableEntry> Entries;
    std::string Error; // empty when the text was read completely
};

// Reads a hardware table in the format of data/hardware_table.txt; source names the
// text in error messages.
HardwareTableParse ParseHardwareTable(std::string_view text, std::string_view source);

// The built-in hardware table (data/hardware_table.txt).
std::span<const HwTableEntry> HardwareTable();

// What the hardware table says about a key: its hardware name and its pattern list, the
// name itself when the entry lists none. Unknown keys give "unknown ignition" below
// 0x8000 and "unknown device" from 0x8000 on, with that name as the only pattern.
struct HardwareLookup {
    std::string HardwareName;
    std::string FirmwareNamePatterns;
    bool Known = false;
};
HardwareLookup LookUpHardware(std::uint16_t hwKey);

struct KeyListParse {
    std::vector<std::uint16_t> Keys;
    std::string Error;
};

// Reads a key list in the format of data/updater_keys.txt.
KeyListParse ParseKeyList(std::string_view text, std::string_view source);

// The keys the updater builder tries a firmware name against, in order; one key occurs
// twice (data/updater_keys.txt).
std::span<const std::uint16_t> UpdaterKeyList();

// Problems found in the built-in hardware table and updater key list; empty when none.
std::string HardwareTableProblems();

} // namespace tarnwick
