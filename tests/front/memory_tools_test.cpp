/*
 * Checks the pure functions that turn EEPROM data and result codes into what the memory tools
 * show: whether they are offered, which are enabled, their colours and their texts. No device or
 * window is involved; a test passes in values and compares the returned view or result.
 */
#include "front/memory_tools.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

EeInfo Ee(int capability, int mode, int size) {
    EeInfo ee;
    ee.HeadUsable = true;
    ee.EeCapability = capability;
    ee.EeMode = mode;
    ee.EeSize = size;
    return ee;
}

// The first argument is the tool, where 0 is the normal one, and the second is the test mode. Both
// conditions must hold, even with full capability.
TEST(MemoryTools, OfferedOnlyInTheNormalToolInTestMode) {
    const EeInfo full = Ee(3, 1, 16384);
    EXPECT_FALSE(ComputeMemoryToolsView(0, false, full).Offered);
    EXPECT_FALSE(ComputeMemoryToolsView(1, true, full).Offered);
    EXPECT_FALSE(ComputeMemoryToolsView(2, true, full).Offered);
    EXPECT_TRUE(ComputeMemoryToolsView(0, true, full).Offered);
}

TEST(MemoryTools, CapabilityBitsEnableTheToolsAndTheLabelNamesTheBus) {
    const Rgb dark{0, 0, 0};
    const Rgb grey{128, 128, 128};
    struct Case {
        EeInfo ee;
        bool byteTools;
        bool transfer;
        const char* label;
    };
    // Bit 0 of the capability enables the byte tools and bit 1 the transfer, so 3 gives both and 1
    // the byte tools alone. The size is divided by 1024 and rounded down: 2047 shows as 1kB and
    // 512 as 0kB. A mode without a known bus, such as 7, shows unkn.
    const Case cases[] = {
        {Ee(3, 1, 16384), true, true, "EE:16kB (TWI)"},
        {Ee(3, 2, 32768), true, true, "EE:32kB (TWI)"},
        {Ee(3, 3, 4096), true, true, "EE:4kB (SPI)"},
        {Ee(3, 255, 2047), true, true, "EE:1kB (direct)"},
        {Ee(1, 7, 512), true, false, "EE:0kB (unkn.)"},
        {Ee(0, 0, 0), false, false, "EE:0kB (unkn.)"},
    };
    for (const Case& c : cases) {
        const MemoryToolsView view = ComputeMemoryToolsView(0, true, c.ee);
        EXPECT_EQ(view.ByteToolsEnabled, c.byteTools) << c.label;
        EXPECT_EQ(view.StldLabelColour, c.byteTools ? dark : grey) << c.label;
        EXPECT_EQ(view.TransferEnabled, c.transfer) << c.label;
        EXPECT_EQ(view.EeLabelColour, c.transfer ? dark : grey) << c.label;
        EXPECT_EQ(view.LabelEEinfo, c.label);
    }
}

TEST(MemoryTools, ByteToolResults) {
    const Rgb green{0, 255, 0};
    const Rgb yellow{255, 255, 0};
    const Rgb red{255, 0, 0};
    ByteToolResult ld = LoadByteResult(0, 0xA5);
    EXPECT_EQ(ld.Text, "0xa5");
    EXPECT_EQ(ld.Background, green);
    EXPECT_TRUE(ld.StartHold);
    ld = LoadByteResult(1, 0);
    EXPECT_EQ(ld.Text, "bussy");
    EXPECT_EQ(ld.Background, yellow);
    EXPECT_TRUE(ld.StartHold);
    ld = LoadByteResult(2, 0);
    EXPECT_EQ(ld.Text, "ncon");
    EXPECT_EQ(ld.Background, red);
    // For these codes the result is empty, so neither text nor colour changes. The byte 0x12 is
    // passed to show that it is not displayed.
    for (const int failed : {3, 4}) {
        ld = LoadByteResult(failed, 0x12);
        EXPECT_FALSE(ld.Text);
        EXPECT_FALSE(ld.Background);
        EXPECT_FALSE(ld.StartHold);
    }
    EXPECT_EQ(StoreByteResult(0).Background, green);
    // Unlike loading, storing has no separate colour for code 1: these four codes give red.
    for (const int result : {1, 2, 3, 4}) {
        const ByteToolResult st = StoreByteResult(result);
        EXPECT_EQ(st.Background, red);
        EXPECT_FALSE(st.Text);
        EXPECT_TRUE(st.StartHold);
    }
}

} // namespace
} // namespace tarnwick
