#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/shared_word.h"
#include "product/firmware_info.h"
#include "product/processor.h"

namespace tarnwick {

// What the handshake learns about the connected unit. Written by the head read on the
// worker thread. The state values use -1 for "not read yet"; the worker also resets
// them when it loses the unit while the front end may be reading them, so they are
// shared words.
struct DeviceHead {
    std::array<std::uint8_t, 6> AvrHeadTable{};
    std::array<std::uint8_t, 14> WideHeadTable{};
    tarnwick::FirmwareInfo FirmwareInfo{};
    ProcessorFamily Family = ProcessorFamily::Avr;
    std::array<std::uint8_t, 16> FuseBytes{};
    std::uint8_t Locked = 0;
    std::uint8_t FuseErrors = 0;
    SharedWord<std::int32_t> HwTableStatus = -1;
    SharedWord<std::int32_t> FirmwareState = -1;
    SharedWord<std::int32_t> CommandSet = -1;
    std::int32_t BootImageLength = 0;
    std::array<std::uint8_t, 8192> BootImage{};
    std::string ProcessorName;
    std::string HardwareName;
    std::string FirmwareNamePatterns;
    std::uint8_t PatternCustomer = 0;
    std::int32_t PageSize = -1;
    // AVR: address of the last 256-byte block of program memory; dsPIC and SH-2: the
    // program memory size. Above 0xFFFF the unit takes 3-byte addresses.
    std::int32_t MemoryTop = 0;
    std::int32_t BootloaderStart = 0;
};

} // namespace tarnwick
