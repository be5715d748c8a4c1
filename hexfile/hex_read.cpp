/*
 * Turns the lines of a HEX or S-record text into image bytes. LoadHex passes a line reader to
 * ReadRecords, which picks the format from the first recognisable line and sends that line and the
 * following ones to one record function. TReadState carries the address base and the record count
 * from line to line. A record is stored only after its checksum holds, but records stored before a
 * failing one stay in the image. FinishLoad then turns the numeric result into page marks or a
 * message.
 */
#include "hexfile/hex.h"

#include "platform/unique_file.h"
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnwick {

namespace {

// Value of each character as a hex digit; 0xFF for characters that are none.
constexpr std::array<std::uint8_t, 256> HexDigits = [] {
    std::array<std::uint8_t, 256> digits{};
    digits.fill(0xFF);
    for (int c = 0; c < 10; ++c) {
        digits['0' + c] = static_cast<std::uint8_t>(c);
    }
    for (int c = 0; c < 6; ++c) {
        digits['A' + c] = static_cast<std::uint8_t>(10 + c);
        digits['a' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return digits;
}();

// The byte written as two hex digits at 1-based character position pos, or -1.
int HexByte(std::string_view line, std::size_t pos) {
    // Positions count from 1, so pos must be at least 1. A line too short for both digits gives
    // -1, the same as a bad digit.
    const std::size_t i = pos - 1;
    if (i + 2 > line.size()) {
        return -1;
    }
    const int high = HexDigits[static_cast<unsigned char>(line[i])];
    const int low = HexDigits[static_cast<unsigned char>(line[i + 1])];
    // A digit's value uses only the low four bits and a non-digit is 0xFF, so one test on the
    // combined value covers both characters.
    if ((high | low) > 0x0F) {
        return -1;
    }
    return (high << 4) | low;
}

// A line's outcome: go on, an end record was read, or a positive read result.
constexpr std::int32_t LineOk = 0;
// Negative to stay apart from the positive errors. ReadRecords turns it into 0, so callers do not
// see it.
constexpr std::int32_t LineEnd = -100;

std::int32_t ErrorAt(std::uint64_t line, std::int32_t positionOrClass) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(positionOrClass) << 16) |
                                     static_cast<std::uint32_t>(line & 0xFFFF));
}

// What has to survive from one record to the next. data is scratch space for one record; its 256
// bytes suffice because a count is a single byte.
struct TReadState {
    std::uint32_t base = 0;
    bool segmentMode = false;
    std::uint64_t dataRecords = 0;
    std::array<std::uint8_t, 256> data{};
};

// Copies n bytes to the image at start; false when an address reaches past the image (the
// bytes before it are kept).
bool StoreBytes(THexFile& image, std::uint64_t start, const std::uint8_t* bytes, std::size_t n) {
    const std::size_t length = image.Bytes.size();
    // Subtracting from length, once start is known not to exceed it, avoids an overflow in start +
    // n.
    if (start <= length && n <= length - start) {
        std::memcpy(image.Bytes.data() + start, bytes, n);
        return true;
    }
    // Reached when the record does not fit. Bytes below the end are still stored, and zero bytes
    // count as success wherever start lies.
    for (std::size_t k = 0; k < n; ++k) {
        if (start + k >= length) {
            return false;
        }
        image.Bytes[start + k] = bytes[k];
    }
    return true;
}

// Fields are checked from left to right, so the reported position is that of the first bad one.
// Characters after the checksum are ignored.
std::int32_t ReadIntelLine(THexFile& image, TReadState& state, std::string_view line,
                           std::uint64_t number) {
    if (line.empty() || line[0] != ':') {
        return ErrorAt(number, 1);
    }
    const int count = HexByte(line, 2);
    if (count < 0) {
        return ErrorAt(number, 2);
    }
    const int addressHigh = HexByte(line, 4);
    const int addressLow = HexByte(line, 6);
    if (addressHigh < 0 || addressLow < 0) {
        return ErrorAt(number, 4);
    }
    const int type = HexByte(line, 8);
    if (type < 0) {
        return ErrorAt(number, 8);
    }
    unsigned sum = static_cast<unsigned>(count + addressHigh + addressLow + type);
    for (int k = 0; k < count; ++k) {
        const int value = HexByte(line, 10 + 2 * static_cast<std::size_t>(k));
        if (value < 0) {
            return ErrorAt(number, 10 + 2 * k);
        }
        state.data[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value);
        sum += static_cast<unsigned>(value);
    }
    const int checksum = HexByte(line, 10 + 2 * static_cast<std::size_t>(count));
    if (checksum < 0) {
        return ErrorAt(number, 10 + 2 * count);
    }
    // The bytes and the checksum add up to a multiple of 256. In ":02001000ABCD76" the bytes sum
    // to 0x18A, and adding 0x76 gives 0x200.
    if (((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0) {
        return ErrorAt(number, ClassChecksum);
    }
    const auto address = static_cast<std::uint32_t>((addressHigh << 8) | addressLow);
    const auto n = static_cast<std::size_t>(count);
    switch (type) {
    case 0x00: {
        // Such records are skipped without an error, though their digits and checksum have been
        // verified. The test looks at the base alone, not at the offset added to it.
        if (state.base >= image.AddressLimit) {
            return LineOk;
        }
        bool stored = true;
        // After a type 02 record, offsets wrap: with base 0x10000 and offset 0xFFFE, four bytes go
        // to 0x1FFFE, 0x1FFFF, 0x10000 and 0x10001. In the other mode they run on into the next 64
        // KiB.
        if (!state.segmentMode || address + n <= 0x10000) {
            stored = StoreBytes(image, std::uint64_t{state.base} + address, state.data.data(), n);
        } else {
            // The offset wraps inside its 64 KiB segment.
            const std::size_t first = 0x10000 - address;
            stored =
                StoreBytes(image, std::uint64_t{state.base} + address, state.data.data(), first) &&
                StoreBytes(image, state.base, state.data.data() + first, n - first);
        }
        return stored ? LineOk : ErrorAt(number, ClassAddressOverflow);
    }
    case 0x01:
        return LineEnd;
    case 0x02:
    case 0x04: {
        if (count < 2) {
            return ErrorAt(number, 10);
        }
        const std::uint32_t value = (std::uint32_t{state.data[0]} << 8) | state.data[1];
        state.segmentMode = type == 0x02;
        // The value 0x1000 gives base 0x10000 from a type 02 record, but 0x10000000 from a type 04
        // one, which the default AddressLimit excludes.
        state.base = state.segmentMode ? value << 4 : value << 16;
        return LineOk;
    }
    default:
        return ErrorAt(number, ClassUnknownRecordType);
    }
}

std::int32_t ReadSRecordLine(THexFile& image, TReadState& state, std::string_view line,
                             std::uint64_t number) {
    if (line.size() < 2) {
        return ErrorAt(number, 2);
    }
    const char type = line[1];
    std::size_t addressBytes = 0;
    // The type fixes the width of the address field, and with it where the data starts. In a type
    // 5 record that field holds a record count.
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        addressBytes = 2;
        break;
    case '2':
    case '8':
        addressBytes = 3;
        break;
    case '3':
    case '7':
        addressBytes = 4;
        break;
    default:
        return ErrorAt(number, 2);
    }
    const int count = HexByte(line, 3);
    if (count < 0) {
        return ErrorAt(number, 3);
    }
    std::uint32_t address = 0;
    unsigned sum = static_cast<unsigned>(count);
    for (std::size_t k = 0; k < addressBytes; ++k) {
        const int value = HexByte(line, 5 + 2 * k);
        if (value < 0) {
            return ErrorAt(number, 5);
        }
        address = (address << 8) | static_cast<std::uint32_t>(value);
        sum += static_cast<unsigned>(value);
    }
    // The count covers the address, the data and the checksum.
    if (static_cast<std::size_t>(count) < addressBytes + 1) {
        return ErrorAt(number, 3);
    }
    // The check above keeps this from wrapping below zero. A type 1 record with count 0x13 (19)
    // has 19 - 2 - 1 = 16 data bytes.
    const std::size_t n = static_cast<std::size_t>(count) - addressBytes - 1;
    const std::size_t dataPos = 5 + 2 * addressBytes;
    for (std::size_t k = 0; k < n; ++k) {
        const int value = HexByte(line, dataPos + 2 * k);
        if (value < 0) {
            return ErrorAt(number, static_cast<std::int32_t>(dataPos + 2 * k));
        }
        state.data[k] = static_cast<std::uint8_t>(value);
        sum += static_cast<unsigned>(value);
    }
    const int checksum = HexByte(line, dataPos + 2 * n);
    if (checksum < 0) {
        return ErrorAt(number, static_cast<std::int32_t>(dataPos + 2 * n));
    }
    // Here the low byte of the total must be 0xFF, not 0 as in Intel HEX. In "S1051000ABCD72" the
    // bytes sum to 0x18D, and adding 0x72 gives 0x1FF.
    if (((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0xFF) {
        return ErrorAt(number, ClassChecksum);
    }
    switch (type) {
    case '0': {
        const std::size_t kept = std::min(n, image.HeaderText.size() - 1);
        std::memcpy(image.HeaderText.data(), state.data.data(), kept);
        image.HeaderText[kept] = '\0';
        // A type 5 record is thus compared with the data records since the last header.
        state.dataRecords = 0;
        return LineOk;
    }
    case '1':
    case '2':
    case '3':
        ++state.dataRecords;
        // AddressLimit plays no part here: an address past the image is an overflow error, not a
        // skipped record.
        return StoreBytes(image, address, state.data.data(), n)
                   ? LineOk
                   : ErrorAt(number, ClassAddressOverflow);
    case '5':
        return address == state.dataRecords ? LineOk : ErrorAt(number, ClassCountMismatch);
    // Types 7, 8 and 9 remain, since the first switch rejected the others. Their address is read
    // and checked but not used.
    default:
        return LineEnd;
    }
}

} // namespace

int FinishLoad(THexFile& image, std::int32_t result, std::uint64_t lineNumber) {
    if (result == 0) {
        // A text that was read without error still fails when it leaves no byte other than 0xFF,
        // because then no page is in use.
        const int used = image.ComputePageMarks(16);
        if (used > 0) {
            return 0;
        }
        image.SetMessage(used < 0 ? "LoadHex: PageHex - Not enought memory !"
                                  : "LoadHex: PageHex - Empty hex file !");
        return 1;
    }
    if (result < 0) {
        switch (result) {
        case ReadNoImage:
            image.SetMessage("LoadHex: Not enought memory !");
            break;
        case ReadNoAccess:
            image.SetMessage("LoadHex: Fail access to file !");
            break;
        default:
            image.SetMessage("LoadHex: Unexpected end of file !");
            break;
        }
        return 1;
    }
    // The read result keeps only 16 bits of the line number; the message gives all of it.
    const std::string line = std::to_string(lineNumber);
    // Negative results have returned above, so this yields bits 16-31: 0x60000005 becomes 0x6000,
    // the checksum class, and 0x000A0003 becomes position 10.
    const int position = result >> 16;
    switch (position) {
    case ClassAddressOverflow:
        image.SetMessage("LoadHex: Address space overflow (line:" + line + ") !");
        break;
    case ClassChecksum:
        image.SetMessage("LoadHex: Checksum error (line:" + line + ") !");
        break;
    case ClassUnknownRecordType:
        image.SetMessage("LoadHex: Unknown rectype (line:" + line + ") !");
        break;
    default:
        image.SetMessage("LoadHex: Error in file (line:" + line +
                         ", char:" + std::to_string(position) + ") !");
        break;
    }
    return 1;
}

std::int32_t ReadRecords(THexFile& image, THexLineReader& lines) {
    // Resize leaves an image empty when memory runs out, which is why FinishLoad words this result
    // as a memory failure.
    if (image.Bytes.empty() || image.Bytes.size() != image.Length) {
        return ReadNoImage;
    }
    if (!lines.Rewind()) {
        return ReadNoAccess;
    }
    // Done after the rewind, so an unreadable text leaves the old bytes in place. Addresses that
    // no record covers stay 0xFF.
    std::fill(image.Bytes.begin(), image.Bytes.end(), std::uint8_t{0xFF});
    image.Format = 0;
    TReadState state;
    std::string_view line;
    while (lines.NextLine(line)) {
        // Foreign or empty lines are skipped only until the format is known. After that, an empty
        // line is an error in either format.
        if (image.Format == 0) {
            if (line.empty()) {
                continue;
            }
            if (line[0] == ':') {
                image.Format = 1;
            } else if (line[0] == 'S') {
                image.Format = 2;
            } else {
                continue;
            }
        }
        const std::int32_t result = image.Format == 1
                                        ? ReadIntelLine(image, state, line, lines.LineNumber())
                                        : ReadSRecordLine(image, state, line, lines.LineNumber());
        if (result == LineEnd) {
            // Lines after the end record are not read.
            return 0;
        }
        if (result != LineOk) {
            return result;
        }
    }
    // Running out of lines without an end record is a failure, even if the records read so far
    // were good.
    return lines.ReadFailed() ? ReadNoAccess : ReadUnexpectedEnd;
}

int LoadHex(THexFile& image, THexLineReader& lines) {
    // Kept as its own statement: LineNumber has to be asked after the reading, and the order in
    // which call arguments are evaluated is not fixed.
    const std::int32_t result = ReadRecords(image, lines);
    return FinishLoad(image, result, lines.LineNumber());
}

int LoadHex(THexFile& image, const std::filesystem::path& path) {
    const UniqueFile file = OpenFile(path, "rb");
    if (!file) {
        image.SetMessage("LoadHex: Can't open file !");
        return 1;
    }
    // The reader borrows the stream, so file must stay open until LoadHex has returned.
    THexLineReader lines = THexLineReader::OfFile(file.get());
    return LoadHex(image, lines);
}

} // namespace tarnwick
