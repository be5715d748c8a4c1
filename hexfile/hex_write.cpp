/*
 * Turns a memory image into Intel HEX text and stores it through a temporary file. Bytes of 0xFF
 * count as empty: the image is walked in 16-byte blocks, empty blocks are skipped, and each run of
 * blocks holding data is trimmed at both ends. The records gather in a text buffer that goes to
 * the file in large pieces, so a write error may surface only at the final flush. An image without
 * data yields just the end record.
 */
#include "hexfile/hex.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <array>
#include <string>

namespace tarnwick {

namespace {

// Images up to 1 MiB are written with extended segment address records, as segment
// addressing reaches exactly that far; larger images with extended linear address records.
constexpr std::size_t SegmentReach = 0x100000;

class TRecordWriter {
public:
    // The spare 600 characters hold the longest record, 523 characters for 255 data bytes, so
    // appending does not outgrow the reservation.
    explicit TRecordWriter(std::FILE* file) : file_(file) { text_.reserve(BufferSize + 600); }

    // The count must fit in one byte, since the length field is cut to eight bits while the loop
    // is not.
    void Record(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data,
                std::size_t count) {
        unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFFU) + type;
        text_.push_back(':');
        Byte(static_cast<std::uint8_t>(count));
        Byte(static_cast<std::uint8_t>(offset >> 8));
        Byte(static_cast<std::uint8_t>(offset));
        Byte(type);
        for (std::size_t k = 0; k < count; ++k) {
            Byte(data[k]);
            sum += data[k];
        }
        // Makes all bytes of the record add up to 0 modulo 256: type 4 with data 00 01 sums to 7
        // and gives F9. A sum of 0 gives 0x100, which the cast turns into 00.
        Byte(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
        text_ += "\r\n";
        if (text_.size() >= BufferSize) {
            Flush();
        }
    }

    bool Finish() {
        Flush();
        return ok_;
    }

private:
    static constexpr std::size_t BufferSize = std::size_t{64} * 1024;

    void Byte(std::uint8_t value) {
        static constexpr std::array<char, 16> Digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
        text_.push_back(Digits[value >> 4]);
        text_.push_back(Digits[value & 0x0F]);
    }

    // After one failed write, later text is discarded and the failure stays until Finish reports
    // it.
    void Flush() {
        if (ok_ && !text_.empty()) {
            ok_ = std::fwrite(text_.data(), 1, text_.size(), file_) == text_.size();
        }
        text_.clear();
    }

    std::FILE* file_;
    std::string text_;
    bool ok_ = true;
};

} // namespace

int WriteRecords(const THexFile& image, std::FILE* file) {
    const std::vector<std::uint8_t>& bytes = image.Bytes;
    const std::size_t length = bytes.size();
    const std::size_t blocks = (length + 15) / 16;
    const bool linear = length > SegmentReach;
    const auto blockBegin = [&](std::size_t j) {
        return bytes.begin() + static_cast<std::ptrdiff_t>(16 * j);
    };
    const auto blockEnd = [&](std::size_t j) {
        return bytes.begin() + static_cast<std::ptrdiff_t>(std::min(16 * j + 16, length));
    };
    const auto isData = [](std::uint8_t b) { return b != 0xFF; };
    // The bound check lets the loop look one block past the end, and covers an empty image.
    const auto holdsData = [&](std::size_t j) {
        return j < blocks && std::any_of(blockBegin(j), blockEnd(j), isData);
    };

    TRecordWriter writer(file);
    bool baseSet = false;
    std::size_t base = 0;
    bool previousHeld = false;
    bool currentHolds = holdsData(0);
    for (std::size_t j = 0; j < blocks; ++j) {
        const bool nextHolds = holdsData(j + 1);
        if (currentHolds) {
            // Leading 0xFF bytes are dropped only where a run starts; inside a run they are
            // written, so its records stay contiguous.
            const std::size_t first =
                (j == 0 || previousHeld)
                    ? 0
                    : static_cast<std::size_t>(std::find_if(blockBegin(j), blockEnd(j), isData) -
                                               blockBegin(j));
            std::size_t last = 15;
            if (!nextHolds) {
                auto end = blockEnd(j);
                while (end != blockBegin(j) && !isData(*(end - 1))) {
                    --end;
                }
                // Cannot wrap below zero, because a block that holds data stops the scan before
                // its beginning.
                last = static_cast<std::size_t>(end - blockBegin(j)) - 1;
            }
            const std::size_t address = 16 * j + first;
            const std::size_t count = last - first + 1;
            // The first data record always gets a base record before it, even at address 0.
            if (!baseSet || address + count - 1 > base + 0xFFFF) {
                baseSet = true;
                if (linear) {
                    base = address & 0xFFFF0000U;
                    const std::array<std::uint8_t, 2> value = {
                        static_cast<std::uint8_t>(base >> 24),
                        static_cast<std::uint8_t>(base >> 16)};
                    writer.Record(0x04, 0, value.data(), value.size());
                } else {
                    // Address 0x12345 gives base 0x12340, stored as 12 34, and leaves offset 5.
                    base = address & 0xFFFF0U;
                    const std::array<std::uint8_t, 2> value = {
                        static_cast<std::uint8_t>(base >> 12),
                        static_cast<std::uint8_t>(base >> 4)};
                    writer.Record(0x02, 0, value.data(), value.size());
                }
            }
            writer.Record(0x00, static_cast<std::uint16_t>(address - base), &bytes[address], count);
        }
        previousHeld = currentHolds;
        currentHolds = nextHolds;
    }
    writer.Record(0x01, 0, nullptr, 0);
    return writer.Finish() ? 0 : 1;
}

int StoreHex(THexFile& image, const std::filesystem::path& path) {
    TAtomicFile out(path);
    if (!out.Open()) {
        image.SetMessage("StoreHex: Can't create file !");
        return 1;
    }
    // A failed write never reaches the target: the temporary file is dropped instead.
    if (WriteRecords(image, out.File()) != 0 || !out.Commit()) {
        image.SetMessage("StoreHex: error writing to hex file !");
        return 1;
    }
    return 0;
}

} // namespace tarnwick
