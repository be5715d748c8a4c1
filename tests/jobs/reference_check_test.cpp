#include "link/reference_bootloader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

// bytes at address as Intel HEX, 16 to a record, with CR LF line ends as tools write them.
std::string IntelHex(std::uint32_t address, const Bytes& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - at);
        const auto where = static_cast<std::uint32_t>(address + at);
        unsigned sum = count + (where >> 8) + (where & 0xFF);
        char head[16];
        (void)std::snprintf(head, sizeof head, ":%02zX%04X00", count, where & 0xFFFF);
        text += head;
        for (std::size_t i = 0; i < count; ++i) {
            char byte[4];
            (void)std::snprintf(byte, sizeof byte, "%02X", bytes[at + i]);
            text += byte;
            sum += bytes[at + i];
        }
        char check[8];
        (void)std::snprintf(check, sizeof check, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += check;
    }
    return text + ":00000001FF\r\n";
}

// The reference images as the front end hands them over: a bootloader of one page at 0x0300
// is compared with each text in turn.
TEST(ReferenceCheck, PassesOnAMatchFailsOnlyWhenImagesWereReadAndNoneMatched) {
    constexpr std::int32_t kStart = 0x0300;
    Bytes boot(256);
    for (std::size_t i = 0; i < boot.size(); ++i) {
        boot[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Bytes other = boot;
    other[200] ^= 0x10;
    const std::string match = IntelHex(kStart, boot);
    const std::string mismatch = IntelHex(kStart, other);
    const std::string damaged = ":10030000GG\r\n";
    const std::string beyond = IntelHex(kStart + 256, boot); // outside the image: unreadable

    struct Case {
        const char* what;
        std::vector<std::string> images;
        BootloaderCheck found;
    };
    using enum BootloaderCheck;
    const Case cases[] = {
        {"no image", {}, NotChecked},
        {"a match", {match}, Matches},
        {"a mismatch", {mismatch}, Differs},
        {"a mismatch, then a match", {mismatch, match}, Matches},
        {"a match, then a mismatch", {match, mismatch}, Matches},
        {"only damaged images", {damaged, beyond}, NotChecked},
        {"a damaged image and a mismatch", {damaged, mismatch}, Differs},
        {"an empty text", {""}, NotChecked},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckBootloaderImage(c.images, kStart, 1, boot), c.found) << c.what;
    }
    // The bootloader read back shorter than its pages cannot match.
    const std::vector<std::string> images = {match};
    EXPECT_EQ(CheckBootloaderImage(images, kStart, 1, Bytes(boot.begin(), boot.begin() + 255)),
              Differs);
    // A head without a bootloader start or page count is not checked.
    EXPECT_EQ(CheckBootloaderImage(std::vector<std::string>{mismatch}, -1, 1, boot), NotChecked);
    EXPECT_EQ(CheckBootloaderImage(std::vector<std::string>{mismatch}, kStart, -1, boot),
              NotChecked);
}

} // namespace
} // namespace tarnwick
