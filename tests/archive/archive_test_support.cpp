/*
 * Builds and reads archive bytes by hand for the tests, and handles their temporary files.
 * Integers are written and read low byte first through shared helpers, so the layout is spelled
 * out here.
 */
#include "archive_test_support.h"

#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace archive_test {

Bytes SignatureBytes() {
    // Read through volatile pointers so the optimiser cannot fold the two halves into
    // one 32-byte constant in this program.
    const char* volatile first = "##KALDO_HEADER##";
    const char* volatile second = "!\"#$%&'()*+,-.:>";
    Bytes out;
    for (const char* half : {first, second}) {
        // Each half is exactly 16 characters; the fixed count leaves out the terminating zero.
        for (std::size_t i = 0; i < 16; ++i) {
            out.push_back(static_cast<std::uint8_t>(half[i]));
        }
    }
    return out;
}

namespace {
// Writes the lowest byte first: 0x1234 in 2 bytes becomes 34 12.
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
} // namespace

// The fields add up to 53 + 4 + 4 + 4 + 8 + 2 + 4 = 79 bytes.
Bytes Record(std::string_view name, std::uint32_t offset, std::uint32_t size, std::uint32_t packed,
             std::uint64_t time, std::uint16_t flags) {
    Bytes out(53, 0);
    // A longer name is cut at 53 bytes, and one of 53 or more leaves no zero after it.
    for (std::size_t i = 0; i < name.size() && i < 53; ++i) {
        out[i] = static_cast<std::uint8_t>(name[i]);
    }
    PutLe(out, offset, 4);
    PutLe(out, size, 4);
    PutLe(out, packed, 4);
    PutLe(out, time, 8);
    PutLe(out, flags, 2);
    PutLe(out, 0, 4);
    return out;
}

std::uint16_t Le16(const Bytes& b, std::size_t at) {
    // at() throws when the read would pass the end, so a truncated archive fails the test instead
    // of reading stray memory. Le32 and Le64 build on this and inherit the check.
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(b, at)) |
           (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}
std::uint64_t Le64(const Bytes& b, std::size_t at) {
    return static_cast<std::uint64_t>(Le32(b, at)) |
           (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
}

void Append(Bytes& out, const Bytes& part) {
    out.insert(out.end(), part.begin(), part.end());
}

Bytes MixedBytes(std::size_t total, std::size_t noisy, std::uint32_t seed) {
    Bytes out(total);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < total; ++i) {
        if (i < noisy) {
            // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on every
            // platform. Bits 16 to 23 are used because the lowest bits of such a generator repeat
            // quickly.
            x = x * 1103515245U + 12345U;
            out[i] = static_cast<std::uint8_t>(x >> 16);
        } else {
            // The digit follows the position in the whole buffer: with 3 noisy bytes the pattern
            // starts at '3'.
            out[i] = static_cast<std::uint8_t>('0' + i % 10);
        }
    }
    return out;
}

TempFolder::TempFolder() : path_(tarnwick::test::MakeTempFolder("kaldo_")) {}

TempFolder::~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // A fresh file rather than a truncated one: ext4 flushes a file that is truncated
    // and rewritten, which would make the loops over thousands of damaged archives slow.
    std::error_code ec;
    // A file that does not exist yet is no error here.
    std::filesystem::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty result, not an exception.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace archive_test
