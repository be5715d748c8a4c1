#pragma once

#include <string_view>

// The text of each product-range data file in data/, compiled in at build time so that
// an updater copied to another computer carries the same tables.
namespace tarnwick::data {

std::string_view HardwareTableText();   // data/hardware_table.txt
std::string_view UpdaterKeysText();     // data/updater_keys.txt
std::string_view EepromKeysText();      // data/eeprom_keys.txt
std::string_view AutoDirectoriesText(); // data/auto_directories.txt

} // namespace tarnwick::data
