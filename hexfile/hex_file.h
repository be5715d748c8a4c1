#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

// A flat picture of a unit's program memory: one byte per address from 0 to Length - 1,
// 0xFF (erased flash) wherever no file or read-back gave a value. Beside the bytes it keeps
// a map of the pages that hold data, so that uploads can skip pages that are all 0xFF.
class THexFile {
public:
    static constexpr std::uint32_t DefaultAddressLimit = 0x100000;

    THexFile() = default;
    explicit THexFile(std::uint32_t size);

    // Discards all bytes and makes the image size bytes long, every byte 0xFF. When the
    // buffer cannot be had the image holds no bytes and Length is 0. The page marks are
    // left alone: they describe the old contents until recomputed.
    void Resize(std::uint32_t size);

    // Recomputes UsedPages, PageCount, MarkPageSize and PageMarks for the current bytes.
    // Returns UsedPages, or -1 when the marks cannot be had (or pageSize is not positive).
    int ComputePageMarks(int pageSize);

    // MessageText as a view, up to its terminating NUL.
    std::string_view Message() const;
    // Puts text into MessageText, cut to fit.
    void SetMessage(std::string_view text);
    // HeaderText as a view, up to its terminating NUL.
    std::string_view Header() const;

    // File format of the last file read: 0 unknown, 1 Intel HEX, 2 Motorola S-record.
    std::int32_t Format = 0;
    // Size of the image; always Bytes.size() (Resize keeps the two together).
    std::uint32_t Length = 0;
    std::vector<std::uint8_t> Bytes;
    std::int32_t UsedPages = 0;
    std::int32_t PageCount = 0;
    std::int32_t MarkPageSize = 0;
    // Intel HEX data records whose extended address base is at or above this are skipped.
    std::uint32_t AddressLimit = DefaultAddressLimit;
    std::vector<std::uint8_t> PageMarks;
    std::array<char, 256> HeaderText{};
    std::array<char, 256> MessageText{};
};

} // namespace tarnwick
