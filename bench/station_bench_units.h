#pragma once

// What the station benchmarks share: the units they program and the folder they run in.
#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "unitsim/simulated_unit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::bench {

// An ATmega128 unit of key 0x1010, customer version 5, paced at the line rate, with 4.5 ms
// page programming (its page erase and write).
inline unitsim::SimulatedUnit::Options PacedDci2Unit() {
    using namespace std::chrono_literals;
    unitsim::SimulatedUnit::Options options;
    options.identity = unitsim::UnitIdentity::Atmega128();
    options.identity.hwKey = 0x1010;
    options.identity.customerVersion = 5;
    options.identity.fuses = {0x2E, 0xFC, 0xFF, 0xC8};
    options.announceInterval = 20ms;
    options.pace = true;
    options.pageProgramTime = 4500us;
    return options;
}

// Points the tool's folders into dir and writes there a full application image for the
// units, every page holding data, under a name that fits them. The image's path; empty when
// it cannot be written.
inline std::filesystem::path PrepareStationFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "ports");
    ::setenv("TARNWICK_PORT_DIR", (dir / "ports").c_str(), 1);
    ::setenv("TARNWICK_CONFIG_DIR", (dir / "config").c_str(), 1);
    ::setenv("TARNWICK_DRIVE_C", (dir / "station").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const unitsim::SimulatedUnit probe(PacedDci2Unit());
    THexFile image(probe.ApplicationSize());
    for (std::uint32_t i = 0; i < image.Length; ++i) {
        image.Bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) % 255);
    }
    const std::filesystem::path firmware = dir / "261201A_dci2_5.hex";
    return StoreHex(image, firmware) == 0 ? firmware : std::filesystem::path();
}

} // namespace tarnwick::bench
