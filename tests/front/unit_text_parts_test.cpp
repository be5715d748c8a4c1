#include "front/present/unit_text_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnitTextParts, CommandSetNames) {
    const std::pair<int, std::string> cases[] = {
        {0, "BASIC"},    {1, "ADVANCED"},    {2, "ADVANCED REV"},    {3, "unknown"},
        {4, "unknown"},  {5, "ADVANCED HS"}, {6, "ADVANCED REV HS"}, {7, "unknown"},
        {-1, "unknown"}, {12, "unknown"},
    };
    for (const auto& [set, name] : cases) {
        EXPECT_EQ(tarnwick::CommandSetName(set), name) << set;
    }
}

TEST(UnitTextParts, CustomerLetters) {
    const std::pair<int, char> cases[] = {
        {0, '0'},   {5, '5'},   {9, '9'},   {200, 'A'},
        {225, 'Z'}, {226, '['}, {255, 'x'},             // the formula goes on past Z up to 255
        {10, '?'},  {199, '?'}, {-1, '?'},  {256, '?'}, // no letter defined
    };
    for (const auto& [version, letter] : cases) {
        EXPECT_EQ(tarnwick::CustomerLetter(version), letter) << version;
    }
}

TEST(UnitTextParts, ProtectionModesOfTheDataSheets) {
    // The index is the two-bit field itself: 3 (both bits set) is mode 1 in both tables, while 1
    // gives 4 in one and 0 in the other.
    const int bootLock[] = {3, 4, 2, 1};
    const int lockBits[] = {3, 0, 2, 1};
    for (int bits = 0; bits < 4; ++bits) {
        EXPECT_EQ(tarnwick::BootLockMode(bits), bootLock[bits]) << bits;
        EXPECT_EQ(tarnwick::LockBitMode(bits), lockBits[bits]) << bits;
    }
}

TEST(UnitTextParts, BitTexts) {
    // The two trailing spaces belong to the result.
    EXPECT_EQ(tarnwick::BitText(0x2E), "0010_1110  ");
    EXPECT_EQ(tarnwick::BitText(0xFC), "1111_1100  ");
    EXPECT_EQ(tarnwick::BitText(0x00), "0000_0000  ");
    EXPECT_EQ(tarnwick::BitText(0x81), "1000_0001  ");
}

} // namespace
