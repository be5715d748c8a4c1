#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace tarnwick {

// SHA-256 (FIPS 180-4), fed in pieces. Used to name exactly which file went into or
// came out of a unit in the per-unit records.
class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::uint8_t> data);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string FinishHex();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> State_{};
    std::array<std::uint8_t, 64> Block_{};
    std::size_t BlockFill_ = 0;
    std::uint64_t TotalBytes_ = 0;
};

// The error text of a file that could not be read.
struct Sha256Error {
    std::string Text;
};

// The SHA-256 of a file's contents, or why it could not be read.
std::variant<std::string, Sha256Error> Sha256OfFile(const std::filesystem::path& path);

} // namespace tarnwick
