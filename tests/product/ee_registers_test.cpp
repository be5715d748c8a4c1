/*
 * Pins the register addresses that FindEeRegisters gives for ten codes, and that a code without a
 * row gives null and not some default.
 */
#include "product/ee_registers.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(EeRegisters, RowsOfTheTwoWireInterface) {
    struct Case {
        std::int32_t code;
        std::uint8_t port, twbr, twdr, twcr;
    };
    // Codes 21 and 22 differ only in the port, 0x28 against 0x2B, so all four fields are compared.
    const Case rows[] = {
        {4, 0x35, 0x20, 0x23, 0x56},  {5, 0x35, 0x20, 0x23, 0x56},   {6, 0x35, 0x70, 0x73, 0x74},
        {7, 0x35, 0x70, 0x73, 0x74},  {134, 0x35, 0x70, 0x73, 0x74}, {135, 0x35, 0x70, 0x73, 0x74},
        {21, 0x28, 0xB8, 0xBB, 0xBC}, {39, 0x28, 0xB8, 0xBB, 0xBC},  {22, 0x2B, 0xB8, 0xBB, 0xBC},
        {23, 0x2B, 0xB8, 0xBB, 0xBC},
    };
    for (const Case& c : rows) {
        const EeRegisterRow* row = FindEeRegisters(c.code);
        // Has to stop the test on a null row, because the checks below dereference it.
        ASSERT_NE(row, nullptr) << c.code;
        EXPECT_EQ(row->Port, c.port) << c.code;
        EXPECT_EQ(row->Twbr, c.twbr) << c.code;
        EXPECT_EQ(row->Twdr, c.twdr) << c.code;
        EXPECT_EQ(row->Twcr, c.twcr) << c.code;
    }
    for (const std::int32_t code : {0, 3, 15, 0x7214, 0x8247}) {
        EXPECT_EQ(FindEeRegisters(code), nullptr) << code;
    }
}

} // namespace
} // namespace tarnwick
