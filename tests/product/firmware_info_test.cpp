/*
 * Tests how a firmware info block is judged, converted to and from its 44-byte form, and accessed
 * field by field. The helpers start from a block of 0xFF bytes, the unset state, and overwrite
 * chosen offsets, so a case lists just the bytes that matter. Correct() is the shared good block:
 * many evaluation cases change one byte of it, and the conversion and accessor tests build on it
 * too.
 */
#include "product/firmware_info.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

using tarnwick::FirmwareInfo;
using tarnwick::FirmwareInfo44;

FirmwareInfo AllFF() {
    FirmwareInfo info{};
    info.fill(0xFF);
    return info;
}

FirmwareInfo With(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    FirmwareInfo info = AllFF();
    for (const auto& [offset, value] : bytes) {
        // at() throws on an offset outside the block, so a mistyped case fails instead of writing
        // past the array.
        info.at(offset) = value;
    }
    return info;
}

// A block as the finish step writes it: mark 190415B (42 0F 04 13), programmed at
// 1000000000 (00 CA 9A 3B little-endian), serial 5A 00 05 06 07 08 09 13, marker 0x00,
// boot flag 0xA5.
FirmwareInfo Correct() {
    return With({{30, 0x42},
                 {31, 15},
                 {32, 4},
                 {33, 19},
                 {34, 0x00},
                 {35, 0xCA},
                 {36, 0x9A},
                 {37, 0x3B},
                 {38, 0x5A},
                 {39, 0x00},
                 {40, 5},
                 {41, 6},
                 {42, 7},
                 {43, 8},
                 {44, 9},
                 {45, 19},
                 {46, 0x00},
                 {47, 0xA5}});
}

// Correct() itself evaluates to 0, so with one byte replaced a non-zero state can only come from
// that byte.
FirmwareInfo CorrectWith(std::size_t offset, std::uint8_t value) {
    FirmwareInfo info = Correct();
    info.at(offset) = value;
    return info;
}

struct StateCase {
    const char* what;
    FirmwareInfo info;
    // Either 255 for a block that is 0xFF throughout, or a sum of defect bits: 0x01 boot flag,
    // 0x02 marker, 0x04 serial number, 0x08 programmed time, 0x10 version mark.
    int state;
};

TEST(EvaluateFirmwareInfo, StatesAndDefectBits) {
    // A field left wholly at 0xFF is unset and no defect, so a valid time alone gives 0. The time
    // is stored low byte first: FF C9 9A 3B is 0x3B9AC9FF = 999999999, one below the lowest
    // accepted value, and gives 0x08. Bit 0x80 of the mark letter is a flag on top of the letter:
    // 0xC2 is judged as 0x42 and passes, while 0x80 leaves no letter and fails. The last case has
    // all five defects: 1 + 2 + 4 + 8 + 16 = 0x1F.
    const StateCase cases[] = {
        {"never written", AllFF(), 255},
        {"time 999999999 alone", With({{34, 0xFF}, {35, 0xC9}, {36, 0x9A}, {37, 0x3B}}), 0x08},
        {"time 1000000000 alone", With({{34, 0x00}, {35, 0xCA}, {36, 0x9A}, {37, 0x3B}}), 0},
        {"boot flag 0x00 alone", With({{47, 0x00}}), 0x01},
        {"boot flag 0xA5 alone", With({{47, 0xA5}}), 0},
        {"only an unused byte set", With({{10, 0x00}}), 0},
        {"only the head table copy set", With({{0, 0x12}, {5, 0x07}}), 0},
        {"correct", Correct(), 0},
        {"marker 0x01", CorrectWith(46, 0x01), 0},
        {"marker 0xFF", CorrectWith(46, 0xFF), 0},
        {"marker 0x02", CorrectWith(46, 0x02), 0x02},
        {"boot flag 0x5A", CorrectWith(47, 0x5A), 0x01},
        {"mark day 0", CorrectWith(31, 0), 0x10},
        {"mark day 32", CorrectWith(31, 32), 0x10},
        {"mark month 0", CorrectWith(32, 0), 0x10},
        {"mark month 13", CorrectWith(32, 13), 0x10},
        {"mark year 5", CorrectWith(33, 5), 0x10},
        {"mark year 100", CorrectWith(33, 100), 0},
        {"mark year 101", CorrectWith(33, 101), 0x10},
        {"mark letter 0x20", CorrectWith(30, 0x20), 0x10},
        {"mark letter 0x40 (file date)", CorrectWith(30, 0x40), 0},
        {"mark letter 0xC2 (plus flag)", CorrectWith(30, 0xC2), 0},
        {"mark letter 0x80", CorrectWith(30, 0x80), 0x10},
        {"serial hour 24", CorrectWith(42, 24), 0x04},
        {"serial hour 23", CorrectWith(42, 23), 0},
        {"serial second 60", CorrectWith(40, 60), 0x04},
        {"serial minute 60", CorrectWith(41, 60), 0x04},
        {"serial day 0", CorrectWith(43, 0), 0x04},
        {"serial month 13", CorrectWith(44, 13), 0x04},
        {"serial year 9", CorrectWith(45, 9), 0x04},
        {"serial year 100", CorrectWith(45, 100), 0},
        {"serial year unset", CorrectWith(45, 0xFF), 0},
        {"time below 1000000000", CorrectWith(37, 0x3A), 0x08},
        {"several defects",
         With({{47, 0x00},
               {46, 0x07},
               {42, 30},
               {34, 0x00},
               {35, 0x00},
               {36, 0x00},
               {37, 0x00},
               {31, 0}}),
         0x1F},
    };
    for (const StateCase& c : cases) {
        EXPECT_EQ(tarnwick::EvaluateFirmwareInfo(c.info), c.state) << c.what;
    }
}

TEST(FirmwareInfo44, ToFirmwareInfoPlacesGroupsTwoToTen) {
    FirmwareInfo44 block44{};
    // The values run from 0x80 to 0xAB and never reach 0xFF, so an offset that still holds 0xFF
    // was not copied to.
    for (std::size_t i = 0; i < block44.size(); ++i) {
        block44.at(i) = static_cast<std::uint8_t>(0x80 + i); // every byte tells where it came from
    }
    const FirmwareInfo info = tarnwick::ToFirmwareInfo(block44);
    // The 44-byte form does not carry offsets 0 to 29, so they must come out as unset, not as
    // zero.
    for (std::size_t offset = 0; offset < 30; ++offset) {
        EXPECT_EQ(info.at(offset), 0xFF) << offset;
    }
    // group g's first two bytes 4g, 4g+1 go to offsets 30 + 2(g-2), 31 + 2(g-2)
    const std::pair<std::size_t, std::uint8_t> expected[] = {
        {30, 0x88}, {31, 0x89}, {32, 0x8C}, {33, 0x8D}, {34, 0x90}, {35, 0x91},
        {36, 0x94}, {37, 0x95}, {38, 0x98}, {39, 0x99}, {40, 0x9C}, {41, 0x9D},
        {42, 0xA0}, {43, 0xA1}, {44, 0xA4}, {45, 0xA5}, {46, 0xA8}, {47, 0xA9},
    };
    // For group 10, bytes 40 and 41 hold 0xA8 and 0xA9 and land at 30 + 2 * 8 = 46 and at 47. The
    // last two bytes of a group are dropped.
    for (const auto& [offset, value] : expected) {
        EXPECT_EQ(info.at(offset), value) << offset;
    }
}

TEST(FirmwareInfo44, BootFlagFromGroupTen) {
    FirmwareInfo44 block44{};
    block44.fill(0xFF);
    block44.at(40) = 0xFF;
    block44.at(41) = 0xA5;
    const FirmwareInfo info = tarnwick::ToFirmwareInfo(block44);
    EXPECT_EQ(info.at(47), 0xA5);
    EXPECT_EQ(info.at(46), 0xFF);
    // One written byte is enough to leave the never-written state 255, and with a valid boot flag
    // and the rest unset there is no defect to report.
    EXPECT_EQ(tarnwick::EvaluateFirmwareInfo(info), 0);
}

TEST(FirmwareInfo44, FromFirmwareInfoWritesProgramWords) {
    const FirmwareInfo44 block44 = tarnwick::FromFirmwareInfo(Correct());
    // From byte 8 on, each pair of info bytes is followed by FF 00. Offsets 36 and 37 (9A 3B), for
    // example, belong to group 2 + 6 / 2 = 5 and so stand at bytes 20 and 21.
    const FirmwareInfo44 expected{
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // start vector, filled in later
        0x42, 0x0F, 0xFF, 0x00, 0x04, 0x13, 0xFF, 0x00, // version mark
        0x00, 0xCA, 0xFF, 0x00, 0x9A, 0x3B, 0xFF, 0x00, // programmed time
        0x5A, 0x00, 0xFF, 0x00, 0x05, 0x06, 0xFF, 0x00, // serial number
        0x07, 0x08, 0xFF, 0x00, 0x09, 0x13, 0xFF, 0x00, //
        0x00, 0xA5, 0xFF, 0x00,                         // marker, boot flag
    };
    EXPECT_EQ(block44, expected);
    // Back again: everything the 44-byte form carries survives, the rest is unset.
    FirmwareInfo roundTrip = Correct();
    // The blocks are equal only because Correct() leaves offsets 0 to 29 at 0xFF; data stored
    // there would be lost on the way.
    EXPECT_EQ(tarnwick::ToFirmwareInfo(block44), roundTrip);
}

TEST(FirmwareInfo, FieldAccessors) {
    FirmwareInfo info = AllFF();
    // The values are given in the order of their bytes in the block: the mark fills offsets 30 to
    // 33 and the serial number 38 to 45. The flag bit in 0xC2 has to pass through setter and
    // getter unchanged.
    tarnwick::SetFirmwareVersionMark(info, {0xC2, 15, 4, 19});
    tarnwick::SetFirmwareProgrammedTime(info, 1000000000U);
    tarnwick::SetFirmwareSerialNumber(info, {0x5A, 0x00, 5, 6, 7, 8, 9, 19});
    info.at(46) = 0x00;
    info.at(47) = 0xA5;
    FirmwareInfo expected = Correct();
    expected.at(30) = 0xC2;
    EXPECT_EQ(info, expected);
    EXPECT_EQ(tarnwick::FirmwareVersionMark(info), (tarnwick::VersionMark{0xC2, 15, 4, 19}));
    EXPECT_EQ(tarnwick::FirmwareProgrammedTime(info), 1000000000U);
    EXPECT_EQ(tarnwick::FirmwareSerialNumber(info),
              (tarnwick::SerialNumber{0x5A, 0x00, 5, 6, 7, 8, 9, 19}));
    // An unset time is returned as it is stored, so a caller has to check for 0xFFFFFFFF before
    // taking the result for a date.
    EXPECT_EQ(tarnwick::FirmwareProgrammedTime(AllFF()), 0xFFFFFFFFU);
}

} // namespace
