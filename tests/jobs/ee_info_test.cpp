/*
 * Checks how EeInfoOf combines the state of a unit's head with an EEPROM key mode into the values
 * that describe EEPROM access. Unit builds a connected head without errors as the starting point.
 * One test varies processor and key mode over it, the other spoils one condition at a time and
 * expects the access values to drop to zero.
 */
#include "link/ee_info.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

EeHeadState Unit(ProcessorFamily family, std::uint8_t code, std::uint8_t subcode,
                 std::int32_t commandSet = 1) {
    EeHeadState s;
    s.Connected = true;
    s.HwTableStatus = 0;
    s.FirmwareState = 0;
    s.CommandSet = commandSet;
    s.Family = family;
    // A recognisable key, so that the tests can tell a key copied from the head from one left at
    // zero.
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
    // In each row the first two key mode values come back as mode and size. For SH-2 the code
    // joins both head bytes: 0x82 and 0x47 give 0x8247.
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
    for (const EeHeadState& head : {offline, corrupted, defects}) {
        const EeInfo info = EeInfoOf(head, EeKeyMode{1, 0x4000, 3});
        EXPECT_EQ(info.EeCapability, 0);
        EXPECT_EQ(info.EeMode, 0);
        EXPECT_EQ(info.EeSize, 0);
        EXPECT_EQ(info.EeKey, 0);
        EXPECT_FALSE(info.HeadUsable);
    }
    // State 255 differs from the defect state 3: the unit keeps full capability.
    EXPECT_EQ(EeInfoOf(empty, EeKeyMode{1, 0x4000, 3}).EeCapability, 3);
}

} // namespace
} // namespace tarnwick
