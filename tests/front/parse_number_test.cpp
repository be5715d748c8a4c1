#include "front/decide/parse_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct NumberCase {
    std::string text;
    int value;
    bool anyDigit;
    bool overflow;
};

TEST(ParseNumber, LooseSyntaxOfTheOperatorsNumbers) {
    const NumberCase cases[] = {
        {"0x3FFF", 16383, true, false},
        {"0b101", 5, true, false},
        {"12 34", 1234, true, false},
        {"0x1b", 27, true, false}, // in base 16 the b is a digit
        {"-5", 5, true, false},
        {"0x1FF", 511, true, false},
        {"0x00", 0, true, false},
        {"0X10", 10, true, false},       // only a lower-case x switches the base
        {"1b0", 2, true, false},         // the b switches to binary after the 1 was taken
        {"0xb101", 0xb101, true, false}, // a b in base 16 does not switch to binary
        {"b102", 2, true, false},        // the 2 is no binary digit
        {"", 0, false, false},
        {"abc", 0, false, false},
        {"zz", 0, false, false},
        {"2147483647", INT_MAX, true, false},
        {"2147483648", INT_MIN, true, true},
        {"0xFFFFFFFF", -1, true, true},
        {"4294967296", 0, true, true},
        {"0x123456789", 0x23456789, true, true},
    };
    for (const auto& c : cases) {
        const auto parsed = tarnwick::ParseNumberDetailed(c.text);
        EXPECT_EQ(parsed.Value, c.value) << c.text;
        EXPECT_EQ(parsed.AnyDigit, c.anyDigit) << c.text;
        EXPECT_EQ(parsed.Overflow, c.overflow) << c.text;
        EXPECT_EQ(tarnwick::ParseNumber(c.text), c.value) << c.text;
    }
}

TEST(ParseNumber, ExaminesOnlyTheFirst99Characters) {
    const std::string zeros(97, '0');
    EXPECT_EQ(tarnwick::ParseNumber("0x" + zeros.substr(1) + "5"), 5); // 5 is the 99th
    EXPECT_EQ(tarnwick::ParseNumber("0x" + zeros + "5"), 0);           // 5 is the 100th
    EXPECT_EQ(tarnwick::ParseNumber(std::string(200, ' ') + "7"), 0);
}

} // namespace
