#include "front/for_window/memory_tools.h"
#include "front/present/byte_job_view.h"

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
    const auto load = [](WaitResult result, std::uint8_t value) {
        return ViewByteJob(ByteJobKind::Load, {result, value}).Tool;
    };
    const auto store = [](WaitResult result) {
        return ViewByteJob(ByteJobKind::Store, {result}).Tool;
    };
    ByteToolResult ld = load(WaitResult::Succeeded, 0xA5);
    EXPECT_EQ(ld.Text, "0xa5");
    EXPECT_EQ(ld.Background, green);
    EXPECT_TRUE(ld.StartHold);
    ld = load(WaitResult::Busy, 0);
    EXPECT_EQ(ld.Text, "bussy");
    EXPECT_EQ(ld.Background, yellow);
    EXPECT_TRUE(ld.StartHold);
    ld = load(WaitResult::NoWorker, 0);
    EXPECT_EQ(ld.Text, "ncon");
    EXPECT_EQ(ld.Background, red);
    for (const WaitResult failed :
         {WaitResult::JobFailed, WaitResult::NotConnected, WaitResult::BadArguments}) {
        ld = load(failed, 0x12);
        EXPECT_FALSE(ld.Text);
        EXPECT_FALSE(ld.Background);
        EXPECT_FALSE(ld.StartHold);
    }
    EXPECT_EQ(store(WaitResult::Succeeded).Background, green);
    for (const WaitResult result : {WaitResult::Busy, WaitResult::NoWorker, WaitResult::JobFailed,
                                    WaitResult::NotConnected, WaitResult::BadArguments}) {
        const ByteToolResult st = store(result);
        EXPECT_EQ(st.Background, red);
        EXPECT_FALSE(st.Text);
        EXPECT_TRUE(st.StartHold);
    }
}

// What the terminal's load and store make of the same results the window's LD and ST show.
TEST(MemoryTools, ByteJobEndsForTheTerminal) {
    const struct {
        WaitResult result;
        ByteJobEnd end;
        const char* failure;
    } cases[] = {
        {WaitResult::Succeeded, ByteJobEnd::Done, ""},
        {WaitResult::NotConnected, ByteJobEnd::UnitLost, "the unit stopped answering"},
        {WaitResult::JobFailed, ByteJobEnd::JobFailed, ""},
        {WaitResult::Busy, ByteJobEnd::NotPosted,
         "the byte job could not be posted: another job is pending"},
        {WaitResult::NoWorker, ByteJobEnd::NotPosted,
         "the byte job could not be posted: the link's worker does not run"},
        {WaitResult::BadArguments, ByteJobEnd::NotPosted,
         "the byte job could not be posted: the arguments do not fit"},
    };
    for (const auto& c : cases) {
        for (const ByteJobKind kind : {ByteJobKind::Load, ByteJobKind::Store}) {
            const ByteJobView view = ViewByteJob(kind, {c.result, 0x5C});
            EXPECT_EQ(view.End, c.end) << c.failure;
            EXPECT_EQ(view.Failure, c.failure);
            const bool shows = kind == ByteJobKind::Load && c.result == WaitResult::Succeeded;
            EXPECT_EQ(view.ValueText, shows ? std::optional<std::string>("0x5c") : std::nullopt);
        }
    }
}

} // namespace
} // namespace tarnwick
