/*
 * Covers the rules behind EEPROM jobs in one place, without a unit or a link: how a range is split
 * and named, which processors have a register row, and what EeInfoOf makes of a head and a key
 * mode. The register table and EeInfoOf belong together, because a two-wire key on a processor
 * without a row loses part of its capability. The tests share no state and can run in any order.
 */
#include "link/ee_info.h"
#include "link/ee_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {

// Without this overload a failed comparison would show spans as raw bytes instead of address,
// offset and count.
void PrintTo(const EeSpan& s, std::ostream* os) {
    *os << "{" << s.Address << "," << s.Offset << "," << s.Count << "}";
}

namespace {

TEST(EeRanges, PageSpans) {
    struct Case {
        std::int32_t address, length;
        std::vector<EeSpan> spans;
    };
    // The row at 0x007F is the tightest case: one byte finishes the page and the second starts the
    // next at 0x0080. The row at 0x0000 with 64 bytes shows that a full page leaves no empty span
    // behind.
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
    // A length of exactly 32 must not add an empty second chunk.
    EXPECT_EQ(EeReadChunks(0, 32).size(), 1U);
}

TEST(EeRanges, UploadFileLengthShortensTheRange) {
    // The arguments are file length, EEPROM size and range length, and the smallest wins: 0x9000,
    // 0x4000 and 0x8000 give 0x4000. An empty file or an empty range gives 0.
    EXPECT_EQ(EeUploadRangeLength(100, 0x4000, 200), 100); // shorter file
    EXPECT_EQ(EeUploadRangeLength(300, 0x4000, 200), 200); // longer file read up to the range
    EXPECT_EQ(EeUploadRangeLength(0x9000, 0x4000, 0x8000), 0x4000); // cut to the EEPROM size
    EXPECT_EQ(EeUploadRangeLength(0, 0x4000, 16), 0);
    EXPECT_EQ(EeUploadRangeLength(50, 0x4000, 0), 0);
}

TEST(EeRanges, RangeTexts) {
    EXPECT_EQ(EeRangeText("Downloading EE", 0x0000, 0x4000), "Downloading EE <0x0000-0x3fff>");
    // 0x0030 plus 40 bytes ends at 0x0057, the last byte inside the range. Both addresses are
    // padded to four digits.
    EXPECT_EQ(EeRangeText("Uploading EE", 0x0030, 40), "Uploading EE <0x0030-0x0057>");
}

TEST(EeInfo, RegisterTable) {
    struct Case {
        std::int32_t code;
        std::uint8_t port, twbr, twdr, twcr;
    };
    // Processors come in groups with equal registers: 4 and 5; 6, 7, 134 and 135; 21 and 39; 22
    // and 23. The last two groups differ only in the port.
    const Case rows[] = {
        {4, 0x35, 0x20, 0x23, 0x56},  {5, 0x35, 0x20, 0x23, 0x56},   {6, 0x35, 0x70, 0x73, 0x74},
        {7, 0x35, 0x70, 0x73, 0x74},  {134, 0x35, 0x70, 0x73, 0x74}, {135, 0x35, 0x70, 0x73, 0x74},
        {21, 0x28, 0xB8, 0xBB, 0xBC}, {39, 0x28, 0xB8, 0xBB, 0xBC},  {22, 0x2B, 0xB8, 0xBB, 0xBC},
        {23, 0x2B, 0xB8, 0xBB, 0xBC},
    };
    for (const Case& c : rows) {
        const EeRegisterRow* row = FindEeRegisters(c.code);
        // A missing row has to end the test here, since the next lines read through the pointer.
        ASSERT_NE(row, nullptr) << c.code;
        EXPECT_EQ(row->Port, c.port) << c.code;
        EXPECT_EQ(row->Twbr, c.twbr) << c.code;
        EXPECT_EQ(row->Twdr, c.twdr) << c.code;
        EXPECT_EQ(row->Twcr, c.twcr) << c.code;
    }
    // Unlisted codes give null, including 0x7214 and 0x8247, which are too wide for a single code
    // byte.
    for (const std::int32_t code : {0, 3, 15, 0x7214, 0x8247}) {
        EXPECT_EQ(FindEeRegisters(code), nullptr) << code;
    }
}

// The default command set serves the AVR rows; the SH-2 rows pass their own.
EeHeadState Unit(ProcessorFamily family, std::uint8_t code, std::uint8_t subcode,
                 std::int32_t commandSet = 1) {
    EeHeadState s;
    s.Connected = true;
    s.HwTableStatus = 0;
    s.FirmwareState = 0;
    s.CommandSet = commandSet;
    s.Family = family;
    s.Head.HwKey = 0x0123;
    s.Head.ProcessorCode = code;
    s.Head.ProcessorSubcode = subcode;
    return s;
}

TEST(EeInfo, ProcessorCodeAndRegisters) {
    struct Case {
        EeHeadState head;
        EeKeyMode keyMode;
        std::int32_t processorCode, capability, mode, size;
    };
    const ProcessorFamily avr = ProcessorFamily::Avr;
    const ProcessorFamily sh2 = ProcessorFamily::Sh2;
    // The third key mode value is the capability asked for, and it survives unless the unit can't
    // deliver it. Code 0x19 drops from 3 to 1 in mode 1, while 0x8247 keeps 3 in mode 255 although
    // it has no register row.
    const Case cases[] = {
        {Unit(avr, 7, 0), {1, 0x4000, 3}, 7, 3, 1, 0x4000},
        {Unit(avr, 21, 0), {2, 0x4000, 3}, 21, 3, 2, 0x4000},
        // Two-wire key on a processor without interface registers: no transfers.
        {Unit(avr, 0x19, 0), {1, 0x4000, 3}, 0x19, 1, 1, 0x4000},
        {Unit(sh2, 0x82, 0x47, 6), {255, 0x8000, 3}, 0x8247, 3, 255, 0x8000},
        {Unit(sh2, 0x82, 0x47, 5), {3, 0x8000, 1}, 0x8247, 1, 3, 0x8000},
        {Unit(avr, 7, 0), {0, 0, 1}, 7, 1, 0, 0},
        {Unit(avr, 7, 0), {0, 0, 0}, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const EeInfo info = EeInfoOf(c.head, c.keyMode);
        EXPECT_TRUE(info.HeadUsable);
        EXPECT_EQ(info.EeProcessorCode, c.processorCode);
        EXPECT_EQ(info.EeKey, 0x0123);
        EXPECT_EQ(info.EeCapability, c.capability) << c.processorCode;
        EXPECT_EQ(info.EeMode, c.mode) << c.processorCode;
        EXPECT_EQ(info.EeSize, c.size) << c.processorCode;
    }
}

TEST(EeInfo, NothingWithoutAValidHead) {
    EeHeadState base = Unit(ProcessorFamily::Avr, 7, 0);
    EeHeadState offline = base;
    offline.Connected = false;
    EeHeadState corrupted = base;
    corrupted.HwTableStatus = 8;
    EeHeadState defects = base;
    defects.FirmwareState = 3;
    EeHeadState empty = base;
    empty.FirmwareState = 255;
    // Each head fails for a single reason, so every one of the three conditions must be enough by
    // itself to clear the result.
    for (const EeHeadState& head : {offline, corrupted, defects}) {
        const EeInfo info = EeInfoOf(head, EeKeyMode{1, 0x4000, 3});
        EXPECT_EQ(info.EeCapability, 0);
        EXPECT_EQ(info.EeMode, 0);
        EXPECT_EQ(info.EeSize, 0);
        EXPECT_EQ(info.EeKey, 0);
        EXPECT_FALSE(info.HeadUsable);
    }
    EXPECT_EQ(EeInfoOf(empty, EeKeyMode{1, 0x4000, 3}).EeCapability, 3);
}

} // namespace
} // namespace tarnwick
