#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::unitsim {

// The settings file the tool reads: "Tarnwick_v2.1.ini" in ConfigFolder().
std::filesystem::path ToolSettingsFile();

// Key "ScrambleKey" of section "BOOTLOADER" (keys and sections compare without case, as
// INI files do; the value may be decimal or 0x-hexadecimal). A missing file or key gives
// `fallback`; an unusable value gives `fallback` and a text in `warning`.
std::uint8_t ReadScrambleKey(const std::filesystem::path& iniFile, std::uint8_t fallback,
                             std::string& warning);

} // namespace tarnwick::unitsim
