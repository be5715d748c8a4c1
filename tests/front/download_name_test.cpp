#include "front/for_window/download_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

TEST(DownloadName, HexIsAppendedOnlyWhenThePathHoldsNoDot) {
    EXPECT_EQ(WithHexExtension("/dumps/unit"), "/dumps/unit.hex");
    EXPECT_EQ(WithHexExtension("/dumps/unit.bin"), "/dumps/unit.bin");
    EXPECT_EQ(WithHexExtension("/data.v2/unit"), "/data.v2/unit");
    EXPECT_EQ(WithHexExtension("unit."), "unit.");
    EXPECT_EQ(WithExtensionIfNone("/dumps/ee", ".bin"), "/dumps/ee.bin");
    EXPECT_EQ(WithExtensionIfNone("/dumps.old/ee", ".bin"), "/dumps.old/ee");
}

TEST(DownloadName, TheTargetCarriesTheUnitsVersionAndHardwareOnce) {
    struct Case {
        const char* chosen;
        const char* version;
        const char* hardware;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"/dumps/unit.hex", "120315a_", "X", "/dumps/120315a_X_unit.hex"},
        // The file an earlier download of this unit made keeps its name.
        {"/dumps/120315a_X_unit.hex", "120315a_", "X", "/dumps/120315a_X_unit.hex"},
        // Of another unit: prefixed again.
        {"/dumps/120315a_Y_unit.hex", "120315a_", "X", "/dumps/120315a_X_120315a_Y_unit.hex"},
        // No folder at all.
        {"unit.hex", "none", "DCI-2 Twin", "noneDCI-2 Twin_unit.hex"},
        // Separators in the unit's texts stay inside the file name.
        {"/dumps/u.hex", "12/03/", "A/../B", "/dumps/12_03_A_.._B_u.hex"},
        {"/dumps/12_03_A_.._B_u.hex", "12/03/", "A/../B", "/dumps/12_03_A_.._B_u.hex"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadTargetPath(c.chosen, c.version, c.hardware), c.target) << c.chosen;
    }
}

} // namespace
} // namespace tarnwick
