#include "product/fuse_check.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

FuseBlock Avr(std::uint8_t fl, std::uint8_t lock, std::uint8_t fe, std::uint8_t fh) {
    FuseBlock f{};
    f.fill(0xFF);
    f[0] = fl;
    f[1] = lock;
    f[2] = fe;
    f[3] = fh;
    return f;
}

TEST(FuseCheck, AvrFuseErrorsByProcessorCode) {
    struct Case {
        std::uint8_t code;
        std::uint8_t fl, fe, fh;
        std::uint8_t errors;
    };
    const Case cases[] = {
        // ATMega328: required settings, then high fuse with JTAG bit and nibble wrong.
        {0x15, 0xE6, 0xFC, 0xD9, 0x00},
        {0x15, 0xE6, 0xFC, 0x99, 0x05},
        {0x15, 0xE7, 0xFB, 0xD9, 0x0A},
        // ATMega328PB never checks the low fuse.
        {0x19, 0x00, 0xFC, 0xD9, 0x00},
        {0x19, 0x00, 0xF0, 0xC9, 0x06},
        // ATMega128 family.
        {0x07, 0x2E, 0xFF, 0xCF, 0x00},
        {0x0F, 0x2E, 0xFF, 0xDF, 0x04},
        {0x03, 0xEE, 0xFF, 0x8F, 0x03},
        {0x06, 0x2F, 0xFF, 0xCF, 0x08},
        // AT90CAN: the low fuse test sets bits 2 and 3 together.
        {0x16, 0x2E, 0xFD, 0xFF, 0x00},
        {0x17, 0x2D, 0xF3, 0xFF, 0x0E},
        // ATMega1284: two accepted clock settings.
        {0x27, 0x26, 0xFC, 0xFF, 0x00},
        {0x2F, 0x17, 0xFC, 0xFF, 0x00},
        {0x27, 0x27, 0xFD, 0xBF, 0x0F},
        // Codes without a table row check only the JTAG bit.
        {0x1E, 0x00, 0x00, 0x00, 0x01},
        {0x1E, 0x00, 0x00, 0x40, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvrFuseErrors(c.code, Avr(c.fl, 0xFF, c.fe, c.fh)), c.errors)
            << std::hex << int{c.code} << " " << int{c.fl} << " " << int{c.fe} << " " << int{c.fh};
    }
}

TEST(FuseCheck, LockStates) {
    EXPECT_TRUE(AvrLocked(0xFC));
    EXPECT_FALSE(AvrLocked(0xFE));
    EXPECT_FALSE(AvrLocked(0xFD));
    FuseBlock pic{};
    pic[10] = 0xFD;
    EXPECT_TRUE(DsPicLocked(pic));
    pic[10] = 0x02;
    EXPECT_FALSE(DsPicLocked(pic));
    EXPECT_EQ(AvrBootLockValue(0xFF), 0xCF);
    EXPECT_EQ(AvrBootLockValue(0x3C), 0xCC);
    EXPECT_TRUE(AvrBootLocked(0xCC));
    EXPECT_FALSE(AvrBootLocked(0xEC));
}

} // namespace
} // namespace tarnwick
