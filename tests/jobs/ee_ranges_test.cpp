/*
 * Pins the arithmetic that cuts an EEPROM range into transfers: writes split at page boundaries,
 * reads split by length alone, uploads limited by file and EEPROM size, and the range shown in
 * progress texts.
 */
#include "link/ee_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace.
void PrintTo(const EeSpan& s, std::ostream* os) {
    *os << "{" << s.Address << "," << s.Offset << "," << s.Count << "}";
}

namespace {

TEST(EeRanges, PageSpans) {
    struct Case {
        std::int32_t address, length;
        std::vector<EeSpan> spans;
    };
    // No span crosses a multiple of 64. From 0x0030, 16 bytes reach 0x0040 and the other 24
    // follow; the offset counts into the data. Zero or negative lengths give no spans.
    const std::vector<Case> cases{
        {0x0030, 40, {{0x0030, 0, 16}, {0x0040, 16, 24}}},
        {0x0000, 64, {{0x0000, 0, 64}}},
        {0x0000, 130, {{0x0000, 0, 64}, {0x0040, 64, 64}, {0x0080, 128, 2}}},
        {0x007F, 2, {{0x007F, 0, 1}, {0x0080, 1, 1}}},
        {0x0045, 3, {{0x0045, 0, 3}}},
        {0x0010, 0, {}},
        {0x0010, -5, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EePageSpans(c.address, c.length), c.spans) << c.address << "+" << c.length;
    }
}

TEST(EeRanges, DirectReadChunks) {
    const std::vector<EeSpan> seventy{{0x100, 0, 32}, {0x120, 32, 32}, {0x140, 64, 6}};
    EXPECT_EQ(EeReadChunks(0x100, 70), seventy);
    EXPECT_TRUE(EeReadChunks(0x100, 0).empty());
    EXPECT_EQ(EeReadChunks(0, 32).size(), 1U);
}

TEST(EeRanges, UploadFileLengthShortensTheRange) {
    EXPECT_EQ(EeUploadRangeLength(100, 0x4000, 200), 100); // shorter file
    EXPECT_EQ(EeUploadRangeLength(300, 0x4000, 200), 200); // longer file read up to the range
    EXPECT_EQ(EeUploadRangeLength(0x9000, 0x4000, 0x8000), 0x4000); // cut to the EEPROM size
    EXPECT_EQ(EeUploadRangeLength(0, 0x4000, 16), 0);
    EXPECT_EQ(EeUploadRangeLength(50, 0x4000, 0), 0);
}

TEST(EeRanges, RangeTexts) {
    // The printed end is inclusive: 0x0000 + 0x4000 - 1 is 0x3fff.
    EXPECT_EQ(EeRangeText("Downloading EE", 0x0000, 0x4000), "Downloading EE <0x0000-0x3fff>");
    EXPECT_EQ(EeRangeText("Uploading EE", 0x0030, 40), "Uploading EE <0x0030-0x0057>");
}

} // namespace
} // namespace tarnwick
