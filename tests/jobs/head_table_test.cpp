/*
 * Checks how the raw answer to a head read is turned into facts about the unit. The answer gives
 * the memory top, from which the AVR table address follows, and the processor family, which
 * decides between the 6-byte AVR table and the 14-byte wide table. The tables are decoded and
 * tested for plausibility, and bootloader version and family together give the command set. All
 * functions work on plain bytes, so no unit is needed.
 */
#include "link/bootloader_protocol.h"
#include "link/head_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

TEST(HeadTable, MemoryTopFromReadHeadAnswer) {
    struct Case {
        std::vector<std::uint8_t> answer;
        std::int32_t memoryTop;
    };
    // With two bytes the second is the high one: 0x01FF times 0x100 is 0x1FF00. A third byte is
    // ignored. The single byte 0x0F gives 0x0F00 plus 0x1000, and an empty answer gives 0.
    const Case cases[] = {
        {{0x0F}, 0x1F00},
        {{0xFF, 0x01}, 0x1FF00},
        {{0x00, 0x01, 0xAA}, 0x10000},
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryTopOfAnswer(c.answer), c.memoryTop) << c.answer.size();
    }
    // The table fills the last six bytes of the 256-byte page at the memory top: 0x1F00 + 0xFA is
    // 0x1FFA, and it ends at 0x1FFF.
    EXPECT_EQ(AvrHeadTableAddress(0x1F00), 0x1FFA);
    EXPECT_EQ(AvrHeadTableAddress(0x1FF00), 0x1FFFA);
}

TEST(HeadTable, FamilyFromByteEightOfTheAnswer) {
    struct Case {
        std::size_t length;
        std::uint8_t code;
        ProcessorFamily family;
    };
    // The rows sit on the edges of the ranges: 0x60 to 0x7F is DsPic, 0x80 to 0x9F is Sh2, and the
    // values just outside are Avr. Nine bytes is the shortest answer that has a byte eight.
    const Case cases[] = {
        {9, 0x5F, ProcessorFamily::Avr},    {9, 0x60, ProcessorFamily::DsPic},
        {14, 0x72, ProcessorFamily::DsPic}, {9, 0x7F, ProcessorFamily::DsPic},
        {9, 0x80, ProcessorFamily::Sh2},    {14, 0x9F, ProcessorFamily::Sh2},
        {14, 0xA0, ProcessorFamily::Avr},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> answer(c.length, 0x00);
        answer[8] = c.code;
        EXPECT_EQ(FamilyOfAnswer(answer), c.family) << int{c.code};
    }
    // Shorter answers are always AVR units, whatever their bytes hold.
    const std::vector<std::uint8_t> shortAnswer{0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72};
    EXPECT_EQ(FamilyOfAnswer(shortAnswer), ProcessorFamily::Avr);
}

TEST(HeadTable, AvrTableValuesAndTests) {
    // The key is stored low byte first, so 0x34, 0x12 reads as 0x1234.
    const AvrHeadBytes table{0x1A, 0x04, 0x34, 0x12, 0xC8, 0x07};
    const HeadValues v = AvrHeadValues(table);
    EXPECT_EQ(v.BootloaderVersion, 0x1A);
    EXPECT_EQ(v.BootloaderPages, 4);
    EXPECT_EQ(v.HwKey, 0x1234);
    EXPECT_EQ(v.CustomerVersion, 200);
    EXPECT_EQ(v.ProcessorCode, 0x07);
    EXPECT_EQ(TestAvrHeadTable(table), 0);

    EXPECT_EQ(TestAvrHeadTable({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 255);
    // Up to 32 bootloader pages are accepted; 33 makes the table corrupted.
    EXPECT_EQ(TestAvrHeadTable({0x1A, 33, 0x34, 0x12, 0x00, 0x07}), 8);
    EXPECT_EQ(TestAvrHeadTable({0x1A, 32, 0x34, 0x12, 0x00, 0x07}), 0);
    // One byte other than 0xFF is not empty; 0xFF pages is corrupted.
    EXPECT_EQ(TestAvrHeadTable({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 8);
    EXPECT_STREQ(HeadTableTraceText(255), "HW table is empty");
    EXPECT_STREQ(HeadTableTraceText(8), "HW table is corrupted");
}

TEST(HeadTable, WideTableValuesAndTests) {
    // Page count, key and device ID are stored low byte first: 0x41, 0x02 gives 0x0241. The 0xEE
    // bytes turn up in none of the checked values, so a wrong index would show.
    const WideHeadBytes table{0x00, 0x01, 0x1A, 16,   0x21, 0x43, 0xEE,
                              0x03, 0x72, 0x14, 0x41, 0x02, 0xEE, 0xEE};
    const HeadValues v = WideHeadValues(table);
    EXPECT_EQ(v.FlashPages, 0x0100);
    EXPECT_EQ(v.BootloaderVersion, 0x1A);
    EXPECT_EQ(v.BootloaderPages, 16);
    EXPECT_EQ(v.HwKey, 0x4321);
    EXPECT_EQ(v.CustomerVersion, 3);
    EXPECT_EQ(v.ProcessorCode, 0x72);
    EXPECT_EQ(v.ProcessorSubcode, 0x14);
    EXPECT_EQ(v.DeviceId, 0x0241);
    EXPECT_EQ(TestWideHeadTable(table), 0);

    WideHeadBytes small = table;
    small[0] = 20; // FlashPages 20 below twice 16 bootloader pages
    small[1] = 0;
    EXPECT_EQ(TestWideHeadTable(small), 8);
    WideHeadBytes exact = table;
    // Equality passes: 32 flash pages are just twice the 16 bootloader pages.
    exact[0] = 32;
    exact[1] = 0;
    EXPECT_EQ(TestWideHeadTable(exact), 0);
    WideHeadBytes long_boot = table;
    // With 256 flash pages the ratio still holds, so only the limit of 32 can reject this table.
    long_boot[3] = 33;
    EXPECT_EQ(TestWideHeadTable(long_boot), 8);
    // A wide table never reports empty.
    WideHeadBytes blank;
    blank.fill(0xFF);
    EXPECT_EQ(TestWideHeadTable(blank), 8);
}

TEST(HeadTable, CommandSetFromBootloaderVersion) {
    struct Case {
        std::uint8_t version;
        ProcessorFamily family;
        std::int32_t commandSet;
    };
    // The set doesn't simply grow with the version byte: for DsPic 0x0A gives 5 while 0x13 gives
    // 0. The family matters too, as 0x1A gives 6 for Sh2 but 5 for the others.
    const Case cases[] = {
        {0x1A, ProcessorFamily::Sh2, 6},   {0x1A, ProcessorFamily::DsPic, 5},
        {0x1A, ProcessorFamily::Avr, 5},   {0x08, ProcessorFamily::Avr, 4},
        {0x08, ProcessorFamily::Sh2, 4},   {0x02, ProcessorFamily::Avr, 1},
        {0x01, ProcessorFamily::Avr, 0},   {0x13, ProcessorFamily::Sh2, 2},
        {0x12, ProcessorFamily::Sh2, 1},   {0x13, ProcessorFamily::DsPic, 0},
        {0x0A, ProcessorFamily::DsPic, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandSetOf(c.version, c.family), c.commandSet)
            << int{c.version} << " family " << static_cast<int>(c.family);
    }
}

} // namespace
} // namespace tarnwick
