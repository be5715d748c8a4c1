#include "archive/kaldo_signature.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <memory>
#include <span>

namespace tarnwick {

namespace {

// Read through a volatile so that no optimisation folds the pieces into one
// 32-byte constant.
volatile std::uint8_t gSignatureStep = 17;

} // namespace

KaldoSignatureBytes KaldoSignature() {
    KaldoSignatureBytes s{};
    s[0] = '#';
    s[1] = '#';
    s[2] = 'K';
    s[3] = 'A';
    s[4] = 'L';
    s[5] = 'D';
    s[6] = 'O';
    s[7] = '_';
    s[8] = 'H';
    s[9] = 'E';
    s[10] = 'A';
    s[11] = 'D';
    s[12] = 'E';
    s[13] = 'R';
    s[14] = '#';
    s[15] = '#';
    const std::uint8_t step = gSignatureStep;
    for (std::size_t i = 16; i < 30; ++i) {
        s[i] = static_cast<std::uint8_t>(step + i);
    }
    s[30] = static_cast<std::uint8_t>(step + 41);
    s[31] = static_cast<std::uint8_t>(step + 45);
    return s;
}

KaldoSearch FindKaldoSignature(int fd) {
    const KaldoSignatureBytes signature = KaldoSignature();
    // Only the bytes a read delivers are looked at; zeroing the chunk first would cost
    // every search 256 KB of writes, however small the file.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kKaldoSearchChunk);
    const std::span<std::uint8_t> chunk(buffer.get(), kKaldoSearchChunk);
    KaldoSearch search;
    for (;;) {
        const std::size_t got = ReadAt(fd, search.Offset, chunk);
        ++search.Reads;
        if (got == 0) {
            return search;
        }
        for (std::size_t at = 0; at < got; at += kKaldoAlignment) {
            const std::size_t left = std::min<std::size_t>(got - at, kKaldoAlignment);
            if (left >= kKaldoSignatureSize &&
                std::equal(signature.begin(), signature.end(), chunk.begin() + at)) {
                search.Found = true;
                return search;
            }
            search.Offset += left;
            if (left < kKaldoAlignment) {
                return search;
            }
        }
    }
}

} // namespace tarnwick
