#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// EEPROM write page of the serial EEPROMs on the units.
constexpr std::int32_t EePageSize = 64;
// Bytes per read command of the direct EEPROM mode.
constexpr std::int32_t EeDirectReadChunk = 32;

// One piece of an EEPROM range: Count bytes at EEPROM address Address, which are bytes of the
// range's buffer from Offset on.
struct EeSpan {
    std::int32_t Address;
    std::int32_t Offset;
    std::int32_t Count;

    bool operator==(const EeSpan&) const = default;
};

// The range cut at 64-byte page borders, in address order; none for a length of 0 or less.
std::vector<EeSpan> EePageSpans(std::int32_t rangeAddress, std::int32_t rangeLength);

// The range in reads of at most 32 bytes for the direct mode.
std::vector<EeSpan> EeReadChunks(std::int32_t rangeAddress, std::int32_t rangeLength);

// The range an EEPROM upload keeps after reading a file of fileLength bytes: the file is cut to
// the EEPROM size and a shorter file shortens the range.
std::int32_t EeUploadRangeLength(std::int64_t fileLength, std::int32_t eeLimit,
                                 std::int32_t rangeLength);

// "<prefix> <0x%04x-0x%04x>" with the first and last address of the range.
std::string EeRangeText(const char* prefix, std::int32_t rangeAddress, std::int32_t rangeLength);

} // namespace tarnwick
