#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

// One entry of a packed archive: a file or a directory. On disk it is a 79-byte
// little-endian record without padding (see EncodeKaldoFile); in memory the record's
// reserved Ref field is replaced by the owned child table or stored data.
struct KALDO_FILE {
    static constexpr std::size_t kRecordSize = 79;
    static constexpr std::size_t kNameSize = 53; // 52 bytes of text and a zero byte
    static constexpr std::size_t kMaxNameLength = 52;
    static constexpr std::uint16_t kDirectoryFlag = 0x8000;
    static constexpr std::uint16_t kCountMask = 0x0FFF;
    static constexpr std::size_t kMaxChildren = kCountMask; // 4,095
    // A child table grows in steps of 20 entries; a directory's Size records the
    // allocated table length, as the archive has always written it.
    static constexpr std::uint32_t kTableStep = 20 * kRecordSize; // 1,580 bytes

    std::array<char, kNameSize> Name{};
    std::uint32_t Offset = 0;     // relative to the first byte after the header
    std::uint32_t Size = 0;       // file: length before compression; directory: table bytes
    std::uint32_t PackedSize = 0; // compressed length; 0 = stored uncompressed
    std::uint64_t Time = 0;       // FILETIME
    std::uint16_t Flags = 0;      // bit 15 directory, bits 0-11 child count

    // Directory: its child table, exactly Flags & 0xFFF entries.
    std::vector<KALDO_FILE> Children;
    // File: its stored bytes (compressed or raw); empty optional = not loaded.
    std::optional<std::vector<std::uint8_t>> Data;

    [[nodiscard]] bool IsDirectory() const { return (Flags & kDirectoryFlag) != 0; }
    [[nodiscard]] std::size_t Count() const { return Flags & kCountMask; }
    // The name up to its terminating zero (all 53 bytes when a damaged record has none).
    [[nodiscard]] std::string_view NameText() const;
    // Stores name cut to 52 bytes (never inside a UTF-8 sequence), rest zero.
    void SetName(std::string_view name);
    // Bytes this entry's content occupies in the file: PackedSize, or Size when 0.
    [[nodiscard]] std::uint32_t StoredLength() const { return PackedSize != 0 ? PackedSize : Size; }
    // Frees the child table or stored data; a directory keeps bits 12-15 of Flags
    // and loses its count.
    void Free();
};

using KaldoRecord = std::array<std::uint8_t, KALDO_FILE::kRecordSize>;

// The 79-byte on-disk form. The reserved Ref field is written as zero.
KaldoRecord EncodeKaldoFile(const KALDO_FILE& entry);
// Fields from a 79-byte record; no child table or data attached.
KALDO_FILE DecodeKaldoFile(const KaldoRecord& record);

// Text cut to at most maxBytes bytes, at a UTF-8 character boundary and before any
// zero byte (names are zero-terminated on disk).
std::string_view CutName(std::string_view text, std::size_t maxBytes = KALDO_FILE::kMaxNameLength);

} // namespace tarnwick
