/*
 * Pins down the memory image that hex files are loaded into. Bytes start as 0xFF and the tests
 * write them directly; ComputePageMarks then derives the marks and page counts from them. The
 * marks are a snapshot: neither a write to Bytes nor Resize refreshes them, so ComputePageMarks
 * has to run again afterwards.
 */
#include "hexfile/hex_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using tarnwick::THexFile;

TEST(HexFile, NewImages) {
    const THexFile empty;
    EXPECT_EQ(empty.Length, 0U);
    EXPECT_TRUE(empty.Bytes.empty());
    EXPECT_TRUE(empty.PageMarks.empty());
    EXPECT_EQ(empty.Format, 0);
    EXPECT_EQ(empty.AddressLimit, 0x100000U);

    const THexFile sized(100);
    EXPECT_EQ(sized.Length, 100U);
    ASSERT_EQ(sized.Bytes.size(), 100U);
    EXPECT_TRUE(std::all_of(sized.Bytes.begin(), sized.Bytes.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sized.AddressLimit, 0x100000U);
}

TEST(HexFile, ResizeToTheSameSizeClearsEveryByte) {
    THexFile image(64);
    image.Bytes[0] = 0x12;
    image.Bytes[63] = 0x34;
    image.Resize(64);
    EXPECT_EQ(image.Length, 64U);
    EXPECT_TRUE(std::all_of(image.Bytes.begin(), image.Bytes.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(HexFile, ResizeLeavesPageMarksUntilRecomputed) {
    THexFile image(32);
    image.Bytes[0] = 0;
    // Two pages of 16 bytes, the first in use. Resize makes room for four, yet the marks stay {1,
    // 0} until the next call.
    ASSERT_EQ(image.ComputePageMarks(16), 1);
    image.Resize(64);
    EXPECT_EQ(image.PageMarks, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(image.ComputePageMarks(16), 0);
    EXPECT_EQ(image.PageMarks, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

struct TPageCase {
    std::uint32_t length;
    int pageSize;
    std::vector<std::uint32_t> written;   // addresses given a byte other than 0xFF
    std::vector<std::uint32_t> writtenFF; // addresses given 0xFF explicitly
    int used;
    std::vector<std::uint8_t> marks;
};

TEST(HexFile, PageMarks) {
    // A partly filled last page still counts: 100 bytes in pages of 16 give seven pages, and
    // address 99 marks the seventh, which covers 96 to 99.
    const TPageCase cases[] = {
        {100, 16, {99}, {}, 1, {0, 0, 0, 0, 0, 0, 1}},
        {100, 16, {}, {}, 0, {0, 0, 0, 0, 0, 0, 0}},
        {64, 16, {}, {16, 17, 31}, 0, {0, 0, 0, 0}},
        {64, 16, {15, 16, 63}, {}, 3, {1, 1, 0, 1}},
        {256, 256, {200}, {}, 1, {1}},
        {10, 256, {0}, {}, 1, {1}},
        {0, 16, {}, {}, 0, {}},
    };
    for (const auto& c : cases) {
        THexFile image(c.length);
        for (auto a : c.written) {
            image.Bytes[a] = 0x00;
        }
        // A page is judged by its contents, so bytes written as 0xFF leave it unused.
        for (auto a : c.writtenFF) {
            image.Bytes[a] = 0xFF;
        }
        EXPECT_EQ(image.ComputePageMarks(c.pageSize), c.used) << c.length << "/" << c.pageSize;
        EXPECT_EQ(image.UsedPages, c.used);
        EXPECT_EQ(image.MarkPageSize, c.pageSize);
        EXPECT_EQ(image.PageCount, static_cast<int>(c.marks.size()));
        EXPECT_EQ(image.PageMarks, c.marks) << c.length << "/" << c.pageSize;
    }
}

TEST(HexFile, MessageTextIsCutToItsBuffer) {
    THexFile image;
    // The shorter second message must replace the first whole, with no tail of x left behind.
    image.SetMessage(std::string(300, 'x'));
    EXPECT_EQ(image.Message().size(), 255U);
    image.SetMessage("LoadHex: Can't open file !");
    EXPECT_EQ(image.Message(), "LoadHex: Can't open file !");
}

} // namespace
