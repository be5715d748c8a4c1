/*
 * Saves a unit's flash, EEPROM and fuses to one binary file and loads them back. Both directions
 * use the same order: magic, three sizes, then the three contents, so a change to one side needs
 * the same change in the other. Errors come back as text, and a failed load leaves the caller's
 * image untouched.
 */
#include "unitsim/unit_image_file.h"

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

#include <array>
#include <cstring>
#include <fstream>

namespace tarnwick::unitsim {

namespace {

constexpr std::array<char, 8> kMagic{'T', 'W', 'K', 'U', 'N', 'I', 'T', '1'};
// Bounds what a damaged header can make GetBytes allocate, and equals the largest flash
// CheckUnitIdentity accepts.
constexpr std::uint32_t kLargest = 0x1000000;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Shifting fixes the byte order whatever the host's: 0x20000 is stored as 00 00 02 00.
    for (std::size_t i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    }
}

bool GetU32(std::ifstream& in, std::uint32_t& value) {
    std::array<unsigned char, 4> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast comes before the shift because a byte promotes to signed int, where a shift by
        // 24 could reach the sign bit.
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return true;
}

bool GetBytes(std::ifstream& in, std::vector<std::uint8_t>& bytes, std::uint32_t count) {
    bytes.assign(count, 0);
    // An empty part succeeds without touching the stream.
    return count == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), count));
}

} // namespace

std::string ReadUnitImage(const std::filesystem::path& file, UnitImage& image) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return "cannot open " + file.string();
    }
    std::array<char, 8> magic{};
    std::uint32_t flashSize = 0;
    std::uint32_t eepromSize = 0;
    std::uint32_t fuseCount = 0;
    if (!in.read(magic.data(), magic.size()) || magic != kMagic) {
        return file.string() + " is not a unit image";
    }
    // The limits are tested before GetBytes, which allocates the full size before it reads.
    if (!GetU32(in, flashSize) || !GetU32(in, eepromSize) || !GetU32(in, fuseCount) ||
        flashSize > kLargest || eepromSize > kLargest || fuseCount > 16) {
        return file.string() + ": bad unit image header";
    }
    UnitImage read;
    if (!GetBytes(in, read.flash, flashSize) || !GetBytes(in, read.eeprom, eepromSize) ||
        !GetBytes(in, read.fuses, fuseCount)) {
        return file.string() + ": unit image is truncated";
    }
    // Reached only once the three parts are complete.
    image = std::move(read);
    return {};
}

std::string WriteUnitImage(const std::filesystem::path& file, const UnitImage& image) {
    std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
    PutU32(bytes, static_cast<std::uint32_t>(image.flash.size()));
    PutU32(bytes, static_cast<std::uint32_t>(image.eeprom.size()));
    PutU32(bytes, static_cast<std::uint32_t>(image.fuses.size()));
    for (const auto* part : {&image.flash, &image.eeprom, &image.fuses}) {
        bytes.insert(bytes.end(), part->begin(), part->end());
    }
    TAtomicFile out(file);
    if (!out.Open()) {
        return "cannot write " + file.string();
    }
    // Closing before Commit means a write error that shows up late still stops the target from
    // being replaced.
    if (!WriteAll(out.Fd(), bytes) || !out.Close()) {
        return "cannot write " + out.Path().string();
    }
    if (!out.Commit()) {
        return "cannot replace " + file.string();
    }
    return {};
}

} // namespace tarnwick::unitsim
