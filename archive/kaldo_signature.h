#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

constexpr std::size_t kKaldoSignatureSize = 32;
// The search reads the host in chunks of this size and tests every 256th position.
constexpr std::size_t kKaldoSearchChunk = 262'144;
constexpr std::uint64_t kKaldoAlignment = 256;

using KaldoSignatureBytes = std::array<std::uint8_t, kKaldoSignatureSize>;

// The 32-byte archive header. It is put together in memory on each call and never
// stands as one constant in the program, since the program searches its own
// executable for it.
KaldoSignatureBytes KaldoSignature();

struct KaldoSearch {
    bool Found = false;
    // Where the archive begins when found; otherwise the number of bytes examined,
    // which is the host's length.
    std::uint64_t Offset = 0;
    std::size_t Reads = 0; // chunk reads issued
};

// Looks for the signature at each multiple of 256 from the start of the open file;
// the first match wins. A match needs all 32 bytes inside the file.
KaldoSearch FindKaldoSignature(int fd);

} // namespace tarnwick
