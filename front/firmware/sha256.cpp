/*
 * Computes SHA-256 digests as lower-case hex, for bytes in memory or for a whole file. Update
 * gathers input in Block_ and calls Compress for each full block, which folds it into State_;
 * FinishHex pads through the same Update and prints the state. An object serves one message: any
 * number of Update calls, then FinishHex once, since the padding alters the state.
 */
#include "front/firmware/sha256.h"

#include "platform/file_access.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarnwick {

namespace {

// Fixed by the SHA-256 standard, as is InitialState; a single changed entry would alter the
// digests.
constexpr std::array<std::uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

} // namespace

Sha256::Sha256() : State_(InitialState) {}

// Reads 64 bytes from block, so the caller must pass a full one.
void Sha256::Compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Bytes are joined most significant first whatever the host's order: 01 02 03 04 gives
        // 0x01020304. Widening before the shift keeps a high first byte out of the sign bit of an
        // int.
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies; State_ must keep its old values until they are added in at the end.
    auto [a, b, c, d, e, f, g, h] = State_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The order matters: each variable takes its neighbour's value before that neighbour is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i) {
        // Unsigned addition wraps modulo 2^32, as the algorithm requires.
        State_[i] += add[i];
    }
}

// Between calls Block_ is never left full. With 60 bytes waiting, 10 new ones are split: 4
// complete the block, which is compressed, and 6 start the next.
void Sha256::Update(std::span<const std::uint8_t> data) {
    TotalBytes_ += data.size();
    while (!data.empty()) {
        const std::size_t take = std::min(Block_.size() - BlockFill_, data.size());
        std::memcpy(Block_.data() + BlockFill_, data.data(), take);
        BlockFill_ += take;
        data = data.subspan(take);
        if (BlockFill_ == Block_.size()) {
            Compress(Block_.data());
            BlockFill_ = 0;
        }
    }
}

std::string Sha256::FinishHex() {
    // Taken before the padding goes through Update, which would count it as message.
    const std::uint64_t bits = TotalBytes_ * 8;
    // Padding: 0x80, zeros up to 56 bytes into a block, then the length in bits.
    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    // Three bytes waiting need 52 zeros: 3 + 1 + 52 + 8 = 64. With 60 waiting the length no longer
    // fits, so the padding runs into a second block: 60 + 1 + 59 + 8 = 128. The longest tail, at
    // 56 waiting, is exactly 72 bytes.
    const std::size_t zeros = (BlockFill_ < 56 ? 56 : 120) - BlockFill_ - 1;
    std::size_t n = 1 + zeros;
    // The length goes in most significant byte first.
    for (int shift = 56; shift >= 0; shift -= 8) {
        tail[n++] = static_cast<std::uint8_t>(bits >> shift);
    }
    const std::uint64_t counted = TotalBytes_;
    Update(std::span(tail.data(), n));
    TotalBytes_ = counted;

    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (std::uint32_t word : State_) {
        // Takes the highest four bits first, so each word gives eight digits, leading zeros
        // included.
        for (int shift = 28; shift >= 0; shift -= 4) {
            hex.push_back(Digits[(word >> shift) & 0xF]);
        }
    }
    return hex;
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. A failed open or read
// gives the system's message instead of a digest of part of the file.
std::variant<std::string, Sha256Error> Sha256OfFile(const std::filesystem::path& path) {
    const UniqueFd file = OpenFd(path, FdOpen::Read);
    if (!file.Valid()) {
        return Sha256Error{std::generic_category().message(errno)};
    }
    Sha256 hash;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
    for (;;) {
        const std::ptrdiff_t got = ReadSome(file.Get(), buffer);
        if (got < 0) {
            return Sha256Error{std::generic_category().message(errno)};
        }
        if (got == 0) {
            break;
        }
        // A read may return less than the buffer holds, so only the bytes got are hashed.
        hash.Update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hash.FinishHex();
}

} // namespace tarnwick
