#pragma once

// Test-side view of the archive bytes, written out here independently of the code
// under test, plus temporary files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;

// "##KALDO_HEADER##" followed by !"#$%&'()*+,-.:> — kept as two literals so this
// program never holds the 32 bytes in a row.
Bytes SignatureBytes();

// One 79-byte entry: name (53 bytes, zero-filled), Offset, Size, PackedSize, Time,
// Flags, and the reserved 4 bytes.
Bytes Record(std::string_view name, std::uint32_t offset, std::uint32_t size, std::uint32_t packed,
             std::uint64_t time, std::uint16_t flags);

std::uint16_t Le16(const Bytes& b, std::size_t at);
std::uint32_t Le32(const Bytes& b, std::size_t at);
std::uint64_t Le64(const Bytes& b, std::size_t at);

// Appends parts to out.
void Append(Bytes& out, const Bytes& part);

// Deterministic bytes: the first `noisy` are pseudo-random, the rest a repeating digit
// pattern; used for files that compress to a known length.
Bytes MixedBytes(std::size_t total, std::size_t noisy, std::uint32_t seed = 1);

// A fresh folder under the test's temporary directory, removed at destruction.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    [[nodiscard]] std::filesystem::path File(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

} // namespace archive_test
