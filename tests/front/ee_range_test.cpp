#include "front/decide/ee_range.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

struct RangeCase {
    int from;
    int to;
    int eeSize;
    std::optional<tarnwick::EeRange> read;
    std::optional<tarnwick::EeRange> write;
};

bool Same(const std::optional<tarnwick::EeRange>& a, const std::optional<tarnwick::EeRange>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->From == b->From && a->Count == b->Count);
}

TEST(EeRange, ReadAndWriteToolRules) {
    using R = tarnwick::EeRange;
    const RangeCase cases[] = {
        // the whole 16 KiB EEPROM
        {0x0000, 0x3FFF, 0x4000, R{0, 0x4000}, R{0, 0x4000}},
        // clamped at the end of the EEPROM
        {0x3F00, 0x4FFF, 0x4000, R{0x3F00, 256}, R{0x3F00, 256}},
        // a start at the end: ER reads nothing but still posts, EW does nothing
        {0x4000, 0x4FFF, 0x4000, R{0x4000, 0}, std::nullopt},
        // a start beyond the end
        {0x4001, 0x4FFF, 0x4000, std::nullopt, std::nullopt},
        // end one below the start: a read of 0 bytes; EW posts its count of 0
        {0x0010, 0x000F, 0x4000, R{0x10, 0}, R{0x10, 0}},
        // end two below: ER does nothing, EW posts a negative count (nothing written)
        {0x0010, 0x000E, 0x4000, std::nullopt, R{0x10, -1}},
        // one byte
        {0x0123, 0x0123, 0x8000, R{0x123, 1}, R{0x123, 1}},
        // an EEPROM of no size
        {0, 0, 0, R{0, 0}, std::nullopt},
        // a wrapped, negative start never names an EEPROM address
        {-1, 5, 0x4000, std::nullopt, std::nullopt},
        // extreme ends do not overflow the arithmetic
        {0, INT_MAX, 0x4000, R{0, 0x4000}, R{0, 0x4000}},
        {0x10, INT_MIN, 0x4000, std::nullopt, R{0x10, INT_MIN}},
        {INT_MAX, INT_MAX, 0x4000, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Same(tarnwick::EeReadRange(c.from, c.to, c.eeSize), c.read))
            << "ER " << c.from << ".." << c.to << " of " << c.eeSize;
        EXPECT_TRUE(Same(tarnwick::EeWriteRange(c.from, c.to, c.eeSize), c.write))
            << "EW " << c.from << ".." << c.to << " of " << c.eeSize;
    }
}

} // namespace
