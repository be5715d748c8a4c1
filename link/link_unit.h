#pragma once

#include "hexfile/hex_file.h"
#include "link/device_head.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// The EEPROM transfer buffer: the range an EEPROM job moves, and what a download hands back.
struct EeTransfer {
    static constexpr std::size_t kBufferSize = 32768;
    std::array<std::uint8_t, kBufferSize> Buffer{};
    int RangeLength = 0;
    // The EEPROM size of the unit last found usable (EeUploadRangeLength cuts a file to it).
    int Limit = 0;

    // The bytes of the range (an EEPROM download's result).
    std::span<const std::uint8_t> RangeBytes() const {
        return {Buffer.data(), static_cast<std::size_t>(
                                   std::clamp(RangeLength, 0, static_cast<int>(kBufferSize)))};
    }
};

// What the link knows of the unit behind the port: its head as the last head read found it,
// the firmware image that head read sized and the jobs fill, and the EEPROM transfer buffer.
// Written by the worker; a front end reads it while no job is pending.
struct LinkUnit {
    DeviceHead Head;
    THexFile Image;
    EeTransfer Ee;
};

} // namespace tarnwick
