#pragma once

#include "unitsim/simulated_unit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::test {

// Points the tool's folders into folder, as every test against a simulated unit does:
// port map "ports" (created), settings "config", station "station", records "state".
inline void UsePrivateFolders(const std::filesystem::path& folder) {
    ::setenv("TARNWICK_PORT_DIR", (folder / "ports").c_str(), 1);
    ::setenv("TARNWICK_CONFIG_DIR", (folder / "config").c_str(), 1);
    ::setenv("TARNWICK_DRIVE_C", (folder / "station").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    std::filesystem::create_directories(folder / "ports");
}

// A station's private folders (UsePrivateFolders) and its firmware directory "firmware",
// which holds the sample that fits LockedDci2Unit; samples is the repository's samples/.
inline void UseStationFolders(const std::filesystem::path& folder,
                              const std::filesystem::path& samples) {
    UsePrivateFolders(folder);
    std::filesystem::create_directories(folder / "firmware");
    std::filesystem::copy_file(samples / "261201A_dci2_5.hex",
                               folder / "firmware" / "261201A_dci2_5.hex");
}

// An ATmega128 unit of hardware key 0x1010 (DCI-2 Twin), customer version 5, locked
// (lock byte 0xFC) with the fuses it needs, announcing itself every 20 ms.
inline unitsim::SimulatedUnit::Options LockedDci2Unit() {
    unitsim::SimulatedUnit::Options options;
    options.identity = unitsim::UnitIdentity::Atmega128();
    options.identity.hwKey = 0x1010;
    options.identity.customerVersion = 5;
    options.identity.fuses = {0x2E, 0xFC, 0xFF, 0xC8};
    options.announceInterval = std::chrono::milliseconds(20);
    return options;
}

} // namespace tarnwick::test
