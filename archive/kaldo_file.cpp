/*
 * Translates entries between memory and their 79-byte records, and keeps names within the record's
 * name field. Numbers pass through the two little-endian helpers at fixed positions, so neither
 * the host's byte order nor struct padding reaches the file. Child tables and stored data are not
 * part of a record; callers handle them separately.
 */
#include "archive/kaldo_file.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// Lowest byte first: the 16-bit value 0x8003 is written as 03 80.
template <typename T> void PutLittle(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <typename T> T GetLittle(const std::uint8_t* in) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // The byte is widened to T before the shift; as a plain int it could not be shifted by up
        // to 56 bits for the 64-bit Time.
        value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    }
    return value;
}

// Field positions in the record.
constexpr std::size_t kOffsetAt = 53;
// Each position is the previous one plus that field's width: 53 + 4 = 57, and so on to 75, whose
// four bytes end the record at 79.
constexpr std::size_t kSizeAt = 57;
constexpr std::size_t kPackedSizeAt = 61;
constexpr std::size_t kTimeAt = 65;
constexpr std::size_t kFlagsAt = 73;
constexpr std::size_t kRefAt = 75;

} // namespace

std::string_view KALDO_FILE::NameText() const {
    const auto* end = std::find(Name.begin(), Name.end(), '\0');
    return {Name.data(), static_cast<std::size_t>(end - Name.begin())};
}

void KALDO_FILE::SetName(std::string_view name) {
    const auto cut = CutName(name);
    // Clearing first removes the tail of a longer old name and leaves the 53rd byte zero.
    Name.fill('\0');
    std::copy(cut.begin(), cut.end(), Name.begin());
}

void KALDO_FILE::Free() {
    Children.clear();
    Children.shrink_to_fit();
    Data.reset();
    if (IsDirectory()) {
        // The count must match the emptied table, because EncodeKaldoFile writes Flags as they
        // are.
        Flags = static_cast<std::uint16_t>(Flags & ~kCountMask);
    }
}

KaldoRecord EncodeKaldoFile(const KALDO_FILE& entry) {
    KaldoRecord out{};
    std::memcpy(out.data(), entry.Name.data(), KALDO_FILE::kNameSize);
    PutLittle(&out[kOffsetAt], entry.Offset);
    PutLittle(&out[kSizeAt], entry.Size);
    PutLittle(&out[kPackedSizeAt], entry.PackedSize);
    PutLittle(&out[kTimeAt], entry.Time);
    PutLittle(&out[kFlagsAt], entry.Flags);
    PutLittle(&out[kRefAt], std::uint32_t{0});
    return out;
}

KALDO_FILE DecodeKaldoFile(const KaldoRecord& record) {
    KALDO_FILE entry;
    std::memcpy(entry.Name.data(), record.data(), KALDO_FILE::kNameSize);
    entry.Offset = GetLittle<std::uint32_t>(&record[kOffsetAt]);
    entry.Size = GetLittle<std::uint32_t>(&record[kSizeAt]);
    entry.PackedSize = GetLittle<std::uint32_t>(&record[kPackedSizeAt]);
    entry.Time = GetLittle<std::uint64_t>(&record[kTimeAt]);
    entry.Flags = GetLittle<std::uint16_t>(&record[kFlagsAt]);
    return entry;
}

std::string_view CutName(std::string_view text, std::size_t maxBytes) {
    text = text.substr(0, text.find('\0'));
    if (text.size() <= maxBytes) {
        return text;
    }
    // text[end] is the first byte dropped. If a two-byte character fills bytes 51 and 52 and
    // maxBytes is 52, text[52] is a continuation byte, so end steps back to 51 and the whole
    // character goes.
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace tarnwick
