/*
 * Checks the functions that turn values into line bytes and back: frame checksum, acknowledge
 * bytes, scrambling, answer index and speed codes. No unit is started; plain calls are compared
 * with values written out here. The frame builder and checksum that the other tests use are
 * checked too, because those tests are only as good as the frames they send.
 */
#include "tool_line.h"
#include "unitsim/unit_wire.h"

#include <gtest/gtest.h>

namespace tarnwick::unitsim::test {
namespace {

TEST(UnitWire, ChecksumMatchesTheCheckValues) {
    const Bytes abc{'a', 'b', 'c'};
    const Bytes ping{0x00, 0x01, 0x00};
    EXPECT_EQ(UnitFrameCrc(abc), 0x7BE7);
    // The same value stands in the frames below as 0xB3, 0x1B: the low byte goes first.
    EXPECT_EQ(UnitFrameCrc(ping), 0x1BB3);
    // The tests' own checksum must agree too, since they build frames with it.
    EXPECT_EQ(TestCrc(abc), 0x7BE7);
    EXPECT_EQ(TestCrc(ping), 0x1BB3);
}

TEST(UnitWire, TestFramesAreTheLineFormat) {
    // Frames of the line format, written out; the last one carries scrambled data.
    EXPECT_EQ(CommandFrame(0x00, {0x00}), (Bytes{0x00, 0x01, 0x00, 0xB3, 0x1B}));
    EXPECT_EQ(CommandFrame(0x04, {0x00, 0x1F}), (Bytes{0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE6}));
    EXPECT_EQ(CommandFrame(0x04, {0x00, 0x1F, 0x00}),
              (Bytes{0x04, 0x03, 0x00, 0x1F, 0x00, 0xE3, 0x4C}));
    EXPECT_EQ(CommandFrame(0x04, {0x00, 0x1F, 0x00, 0x00}),
              (Bytes{0x04, 0x04, 0x00, 0x1F, 0x00, 0x00, 0x54, 0x65}));
    // Each byte is XORed with 0x4B and then raised by its position plus one: 0x00 gives 0x4B + 1 =
    // 0x4C, 0x01 gives 0x4A + 2 = 0x4C, and 0xFF gives 0xB4 + 3 = 0xB7.
    EXPECT_EQ(CommandFrame(0x68, {0x00, 0x01, 0xFF}),
              (Bytes{0x68, 0x03, 0x4C, 0x4C, 0xB7, 0x76, 0xC0}));
}

TEST(UnitWire, AcknowledgeBytesFollowTheTable) {
    for (int index = 0; index < 16; ++index) {
        EXPECT_EQ(AcknowledgeByte(index, true), kAckByIndex[index]) << index;
        EXPECT_EQ(AcknowledgeByte(index, false), kNackByIndex[index]) << index;
    }
    // Spot values of the table as the line format gives them.
    EXPECT_EQ(AcknowledgeByte(15, true), 0xDF);
    EXPECT_EQ(AcknowledgeByte(2, false), 0xA2);
}

// Positions beyond the length are included on purpose to exercise the wrap at 256. Plain 0x00 at
// position 100 with length 1 becomes 0x4B + 1 - 100 = -24, which is 0xE8 as a byte.
TEST(UnitWire, ScramblingRoundTripsForEveryPositionAndLength) {
    for (int lengthByte : {0, 1, 17, 255}) {
        for (int position : {0, 1, 100, 255}) {
            for (int plain : {0x00, 0x4B, 0xFF}) {
                const auto line = ScrambleAnswerByte(static_cast<std::uint8_t>(plain), position,
                                                     static_cast<std::uint8_t>(lengthByte), 0x4B);
                // The tool's rule: plain = ((r + i - Lb) mod 256) XOR K.
                EXPECT_EQ(static_cast<std::uint8_t>((line + position - lengthByte) ^ 0x4B), plain);
            }
        }
    }
    EXPECT_EQ(DescrambleCommandByte(0x4C, 0, 0x4B), 0x00);
    EXPECT_EQ(DescrambleCommandByte(0xB7, 2, 0x4B), 0xFF);
}

// Indices 0 and 1 do not come back after the wrap, so index 1 marks the first answer of a session.
TEST(UnitWire, IndexAfterFifteenIsTwo) {
    EXPECT_EQ(NextAnswerIndex(0), 1);
    EXPECT_EQ(NextAnswerIndex(14), 15);
    EXPECT_EQ(NextAnswerIndex(15), 2);
}

TEST(UnitWire, SpeedCodes) {
    // The codes 0, 5 and 200 have no speed of their own and fall back to 57600.
    const std::vector<std::pair<int, long>> table{{1, 115200},  {2, 250000},  {3, 500000},
                                                  {4, 1000000}, {34, 345500}, {69, 691000},
                                                  {0, 57600},   {5, 57600},   {200, 57600}};
    for (const auto& [code, baud] : table) {
        EXPECT_EQ(BaudOfSpeedCode(code), baud) << code;
    }
}

} // namespace
} // namespace tarnwick::unitsim::test
