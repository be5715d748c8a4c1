#include "product/firmware_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/utf8_cut.h"
#include "product_test_support.h"

namespace {

using product_test::SetModificationTime;
using product_test::TempFolder;
using product_test::WriteFile;

TEST(CustomerSuffix, CodesBeforeTheLastDot) {
    struct SuffixCase {
        const char* name;
        int expected;
    };
    const SuffixCase cases[] = {
        {"name_a.hex", 200},
        {"name_A.hex", 200},
        {"name_Z.hex", 225},
        {"name_z.hex", 225},
        {"name_0.hex", 0},
        {"name_9.hex", 9},
        {"190415A_xyz_v2_3.hex", 3},
        {"name_3", 3},
        {"_3", 3},
        {"name-3.hex", -1},
        {"n.hex", -1},
        {"_.hex", -1},
        {"", -1},
        {".", -1},
        {"3", -1},
        {"name__.hex", -1},
        {"name_@.hex", -1},
        {"name_\xc3\xa9.hex", -1},
        {"name_3.tar.gz", -1},
        {"dir_1.d/name", 1}, // the last dot counts wherever it is
    };
    for (const SuffixCase& c : cases) {
        EXPECT_EQ(tarnwick::CustomerSuffix(c.name), c.expected) << c.name;
    }
}

TEST(MatchFirmwareName, PatternsBoundariesAndCustomers) {
    struct MatchCase {
        const char* name;
        std::optional<const char*> patterns;
        int customer;
        int expected;
    };
    const MatchCase cases[] = {
        {"190415A_xyz_v2_3.hex", "abc;xyz", 3, 0},
        {"190415A_xyz_v2_3.hex", "abc;xyz", 0, 2},
        {"abcd_1.hex", "abc", 1, 4},
        {"x-ABC.hex", "abc", 0, 0},
        {"x-abc.hex", "ABC", 0, 0},
        {"abc_abc2.hex", "abc", 0, 4}, // only the last occurrence is judged
        {"abc2_abc.hex", "abc", 0, 0},
        // The first pattern found in list order is the one judged.
        {"xyz_abcd.hex", "abc;xyz", 0, 4},
        {"xyz_abcd.hex", "xyz;abc", 0, 0},
        // Boundaries before: start, "/", "_", "-", "+"; after: "-", "_", ".".
        {"xyz.hex", "xyz", 0, 0},
        {"/fw/xyz.hex", "xyz", 0, 0},
        {"190415B+xyz.hex", "xyz", 0, 0},
        {"a_xyz-2.hex", "xyz", 0, 0},
        {"a.xyz.hex", "xyz", 0, 4},
        {"axyz.hex", "xyz", 0, 4},
        {"a_xyz+.hex", "xyz", 0, 4},
        {"190415A_xyz", "xyz", 0, 4}, // nothing after the pattern
        {"a\\xyz.hex", "xyz", 0, 4},  // a backslash is a plain character in Linux names
        // Overlapping occurrences: the last one starts inside the first.
        {"x_aaa.hex", "aa", 0, 4},
        // Only A to Z change case.
        {"x-\xc3\x84"
         "bc.hex",
         "\xc3\xa4"
         "bc",
         0, 4},
        // Empty or blank pattern lists fit nothing.
        {"190415A_x.hex", "", 0, 4},
        {"190415A_x.hex", ";;", 0, 4},
        {"190415A_x.hex", " ", 0, 4},
        {"190415A_dci1.hex", ";dci1;", 0, 0},
        // Customer suffix against the customer version.
        {"190415A_dci1_a.hex", "dci1", 200, 0},
        {"190415A_dci1_a.hex", "dci1", 201, 2},
        {"190415A_dci1_a.hex", "dci1", 255, 2},
        {"190415A_dci1.hex", "dci1", 255, 0},
        // Bootloader images, whatever the patterns.
        {"Bootloader_v3.hex", "abc", 0, 8},
        {"BL128W_x.hex", "abc", 0, 8},
        {"/fw/bl128w/x.hex", "x", 0, 8},
        {"/fw/BootLoader/x.hex", " ", 0, 8},
        {"/fw/my_bootloader.hex", "bootloader", 0, 0},
        {"c:\\fw\\bl128w\\x.hex", "x", 0, 4},
        // No pattern list: no test at all.
        {"Bootloader_v3.hex", std::nullopt, 0, 0},
        {"anything", std::nullopt, 5, 0},
    };
    for (const MatchCase& c : cases) {
        const std::optional<std::string_view> patterns =
            c.patterns ? std::optional<std::string_view>(*c.patterns) : std::nullopt;
        EXPECT_EQ(tarnwick::MatchFirmwareName(c.name, patterns, c.customer), c.expected)
            << c.name << " / " << (c.patterns ? *c.patterns : "none") << " / " << c.customer;
    }
}

TEST(CheckFirmwareName, AgainstTheHardwareTable) {
    struct CheckCase {
        std::uint16_t key;
        int customer;
        std::optional<const char*> path;
        int bits;
        const char* hardwareName;
    };
    const CheckCase cases[] = {
        {0x1088, 3, std::nullopt, 0, "TCI-8 Calibrated"},
        {0x1088, 3, "/fw/190415A_tci8_3.hex", 0, "TCI-8 Calibrated"},
        {0x1088, 0, "/fw/190415A_tci8_3.hex", 2, "TCI-8 Calibrated"},
        {0x1088, 255, "/fw/190415A_tci8cal.hex", 0, "TCI-8 Calibrated"},
        {0x1088, 255, "/fw/190415A_tci8_3.hex", 2, "TCI-8 Calibrated"},
        {0x1088, 0, "/fw/190415A_dci1.hex", 4, "TCI-8 Calibrated"},
        // Only the bare name is matched: a bootloader folder does not count here.
        {0x1088, 0, "/fw/bootloader/190415A_tci8.hex", 0, "TCI-8 Calibrated"},
        {0x1088, 0, "/fw/bootloader_tci8.hex", 8, "TCI-8 Calibrated"},
        // Two keys share one entry; an empty pattern list means the name.
        {0x1020, 2, "/fw/190415A_krt-50_2.hex", 0, "KRT-50"},
        {0x1021, 2, "/fw/190415A_KRT-50_2.hex", 0, "KRT-50"},
        {0x1022, 2, "/fw/190415A_krt-50_2.hex", 4, "KRT-100"},
        // Unknown keys: their name is the only pattern, and no firmware fits.
        {0x7000, 0, std::nullopt, 0, "unknown ignition"},
        {0x7000, 0, "/fw/190415A_tci8.hex", 4, "unknown ignition"},
        {0x9000, 0, "/fw/190415A_tci8.hex", 4, "unknown device"},
        {0x8001, 0, "/fw/190415A_igt3.hex", 0, "IGT-3 Ignition Tester"},
    };
    for (const CheckCase& c : cases) {
        const std::optional<std::filesystem::path> path =
            c.path ? std::optional<std::filesystem::path>(*c.path) : std::nullopt;
        const tarnwick::FirmwareNameCheck check =
            tarnwick::CheckFirmwareName(c.key, c.customer, std::nullopt, path, 0);
        EXPECT_EQ(check.Bits, c.bits) << c.key << " " << (c.path ? *c.path : "none");
        EXPECT_EQ(check.HardwareName, c.hardwareName) << c.key;
    }
}

TEST(CheckFirmwareName, OlderThanTheUnitsFirmware) {
    struct AgeCase {
        std::optional<tarnwick::VersionMark> unitMark;
        const char* name;
        int appMode;
        int bits;
    };
    constexpr tarnwick::VersionMark k190415A{0x41, 15, 4, 19};
    const AgeCase cases[] = {
        {k190415A, "190301B_tci8.hex", 0, 1},
        {k190415A, "190415A_tci8.hex", 0, 0},
        {k190415A, "190415A+_tci8.hex", 0, 0},
        {k190415A, "190416A_tci8.hex", 0, 0},
        {k190415A, "190301B_tci8_4.hex", 0, 1 | 2},
        {k190415A, "190301B_dci1.hex", 0, 1 | 4},
        {tarnwick::kNoVersionMark, "190301B_tci8.hex", 0, 0},
        {std::nullopt, "190301B_tci8.hex", 0, 0},
        // Without a mark in the name the file's date (2021) decides in the normal tool;
        // an updater consults no file, so the file has no mark and counts as older.
        {k190415A, "tci8.hex", 0, 0},
        {k190415A, "tci8.hex", 1, 1},
    };
    TempFolder folder;
    for (const AgeCase& c : cases) {
        const std::filesystem::path path = WriteFile(folder.Path() / c.name, ":00000001FF\n");
        ASSERT_TRUE(SetModificationTime(path, 1614772800)); // 2021-03-03
        EXPECT_EQ(tarnwick::CheckFirmwareName(0x1088, 0, c.unitMark, path, c.appMode).Bits, c.bits)
            << c.name << " mode " << c.appMode;
    }
}

TEST(CheckFirmwareName, NamesAreCutAt8190Bytes) {
    // In full, the last "tci8" is followed by "x" and the name does not fit; cut to 8190
    // bytes, only the first occurrence is left and it does.
    const std::string name = "tci8_" + std::string(9000, 'x') + "_tci8x.hex";
    EXPECT_EQ(tarnwick::MatchFirmwareName(name, "tci8", 0), 4);
    EXPECT_EQ(tarnwick::CheckFirmwareName(0x1088, 0, std::nullopt, "/nowhere/" + name, 0).Bits, 0);
    // A second "tci8" in bytes 8187 to 8190 is cut off by one byte: only the first one,
    // followed by "_", is judged. One byte more and it would end the name and not fit.
    const std::string edge = "tci8_" + std::string(8181, 'x') + "_tci8.hex";
    ASSERT_EQ(edge.find("_tci8."), 8186U);
    EXPECT_EQ(tarnwick::CheckFirmwareName(0x1088, 0, std::nullopt, "/nowhere/" + edge, 0).Bits, 0);
    const std::string over = "tci8_" + std::string(8181, 'x') + "_tci8";
    EXPECT_EQ(tarnwick::CheckFirmwareName(0x1088, 0, std::nullopt, "/nowhere/" + over, 0).Bits, 0);
    EXPECT_EQ(tarnwick::MatchFirmwareName(over, "tci8", 0), 4);
}

TEST(CutUtf8, NeverSplitsACharacter) {
    struct CutCase {
        const char* text;
        std::size_t limit;
        const char* expected;
    };
    const CutCase cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xc3\xa9", 2, "a"}, // 2-byte character cut after its first byte
        {"a\xc3\xa9", 3, "a\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"}, // 3-byte characters
        {"\xf0\x9f\x94\xa5x", 3, ""},                    // 4-byte character
        {"\xf0\x9f\x94\xa5x", 4, "\xf0\x9f\x94\xa5"},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(tarnwick::CutUtf8(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

} // namespace
