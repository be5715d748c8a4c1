#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How the tool reaches a unit's external EEPROM, by hardware key (data/eeprom_keys.txt).
enum class EeKeyAccess {
    TwoWirePullUp03, // mode 1
    TwoWirePullUp30, // mode 2
    DirectOrSpi,     // mode 255 with the revised advanced command set, otherwise mode 3
    NoEeprom,        // mode 0, the memory tools are still offered
};

struct EeKeyRow {
    std::uint16_t HwKey = 0;
    EeKeyAccess Access = EeKeyAccess::NoEeprom;
};

struct EeKeyListParse {
    std::vector<EeKeyRow> Rows;
    std::string Error;
};

// Reads an EEPROM key list in the format of data/eeprom_keys.txt.
EeKeyListParse ParseEeKeyList(std::string_view text, std::string_view source);

// The built-in EEPROM key list.
std::span<const EeKeyRow> EeKeyList();

// EEPROM mode, size and capability of a unit by its key list row, before the processor's
// two-wire registers are considered (a two-wire mode on a processor without registers
// loses capability bit 1 in ComputeEeInfo).
//   two-wire 0x03 keys:  EeMode 1,   EeSize 0x4000, EeCapability 3
//   two-wire 0x30 keys:  EeMode 2,   EeSize 0x4000, EeCapability 3
//   direct/SPI keys:     EeMode 255, EeSize 0x8000, EeCapability 3 when commandSet has
//                        bit 0x02; otherwise EeMode 3, EeSize 0x8000, EeCapability 1
//   no-EEPROM key:       EeMode 0,   EeSize 0,      EeCapability 1
//   any other key:       all 0
// commandSet is the DeviceHead's CommandSet; a negative value (not read) has no bits.
struct EeKeyMode {
    int EeMode = 0;
    int EeSize = 0;
    int EeCapability = 0;
};
EeKeyMode LookUpEeKey(std::uint16_t hwKey, int commandSet);

// Problems found in the built-in EEPROM key list; empty when none.
std::string EeKeyListProblems();

} // namespace tarnwick
