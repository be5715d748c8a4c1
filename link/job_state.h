#pragma once

#include "link/firmware_file.h"
#include "platform/file_contents.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// What each kind of job keeps from its request to its end. A request stores its arguments
// while no job is pending; from then on only the worker touches them (StoreValue excepted,
// which the idle loop's monitored-byte read may meet).

struct UploadJobState {
    // The firmware the upload programs, as the front end read it.
    FirmwareFile Firmware;
    // Verifies that found the unit's image different from the file: a second one fails.
    int VerifyMismatches = 0;
};

struct EeJobState {
    static constexpr std::size_t kBufferSize = 32768;
    std::array<std::uint8_t, kBufferSize> Buffer{};
    int RangeAddress = 0;
    int RangeLength = 0;
    // The file an EEPROM upload writes, as the front end read it.
    FileContents File;
    // Access data of the unit's EEPROM (ComputeEeInfo).
    int ProcessorCode = 0;
    int Key = 0;
    int Limit = 0;

    // The bytes of the range (an EEPROM download's result).
    std::span<const std::uint8_t> RangeBytes() const {
        return {Buffer.data(), static_cast<std::size_t>(
                                   std::clamp(RangeLength, 0, static_cast<int>(kBufferSize)))};
    }
};

struct ByteJobState {
    // The value a StoreByte request stores (put into MemValue when the job starts).
    std::atomic<int> StoreValue{0};
    // A WriteBlock request's block: its address and a copy of its bytes.
    int BlockAddress = 0;
    int BlockLength = 0;
    std::array<std::uint8_t, 256> BlockBuffer{};

    std::span<const std::uint8_t> Block() const {
        return {BlockBuffer.data(), static_cast<std::size_t>(BlockLength)};
    }
};

} // namespace tarnwick
