/*
 * Cuts an EEPROM range into pieces for the transfer steps and fits it to a file, by plain
 * arithmetic without I/O.
 */
#include "link/ee_ranges.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

std::vector<EeSpan> EePageSpans(std::int32_t rangeAddress, std::int32_t rangeLength) {
    std::vector<EeSpan> spans;
    // 64-bit, so that address plus length cannot overflow near the top of the 32-bit range.
    const std::int64_t end = static_cast<std::int64_t>(rangeAddress) + rangeLength;
    std::int32_t offset = 0;
    // Starts at the page border at or below the address. 0x1030 with length 80 gives 16 bytes at
    // 0x1030, offset 0, then 64 bytes at 0x1040, offset 16.
    for (std::int64_t page = rangeAddress & 0xFFFFC0; offset < rangeLength; page += EePageSize) {
        const std::int64_t first = std::max<std::int64_t>(page, rangeAddress);
        const std::int64_t last = std::min<std::int64_t>(page + EePageSize, end);
        const auto count = static_cast<std::int32_t>(last - first);
        spans.push_back({static_cast<std::int32_t>(first), offset, count});
        offset += count;
    }
    return spans;
}

std::vector<EeSpan> EeReadChunks(std::int32_t rangeAddress, std::int32_t rangeLength) {
    std::vector<EeSpan> chunks;
    // A length of 70 gives chunks of 32, 32 and 6 bytes.
    for (std::int32_t i = 0; i < rangeLength; i += EeDirectReadChunk) {
        chunks.push_back({rangeAddress + i, i, std::min(EeDirectReadChunk, rangeLength - i)});
    }
    return chunks;
}

std::int32_t EeUploadRangeLength(std::int64_t fileLength, std::int32_t eeLimit,
                                 std::int32_t rangeLength) {
    // A file of 5000 bytes with a limit of 4096 shortens a range of 8192 to 4096.
    const std::int64_t length = std::min<std::int64_t>(fileLength, eeLimit);
    return length < rangeLength ? static_cast<std::int32_t>(length) : rangeLength;
}

std::string EeRangeText(const char* prefix, std::int32_t rangeAddress, std::int32_t rangeLength) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%s <0x%04x-0x%04x>", prefix,
                        static_cast<unsigned>(rangeAddress),
                        static_cast<unsigned>(rangeAddress + rangeLength - 1));
    return text;
}

} // namespace tarnwick
