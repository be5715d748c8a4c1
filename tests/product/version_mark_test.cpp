/*
 * Checks version marks of four bytes (letter, day, month, year) together with the texts and serial
 * numbers shown beside them. A mark comes from a name that begins with year, month, day and a
 * letter; failing that, from the file's modification date; failing that, it is all 0xFF. Further
 * tests fix how marks compare and how marks, serial numbers and times print. Expected local times
 * hold only while the ScopedTimeZone of their test is alive.
 */
#include "product/version_mark.h"

#include <gtest/gtest.h>

#include <string>

#include "product_test_support.h"

namespace {

using product_test::SetModificationTime;
using product_test::TempFolder;
using product_test::WriteFile;
using tarnwick::VersionMark;

// Noon keeps the date at 3 March in every zone less than twelve hours from UTC, so the expected
// mark does not hang on the zone of the machine.
constexpr std::time_t k20210303Noon = 1614772800; // 2021-03-03 12:00:00 UTC
// 0x40 is the character just below A, so a mark taken from a file date ranks below a lettered mark
// of the same day.
constexpr VersionMark kFileDate{0x40, 3, 3, 21};
constexpr VersionMark kNone{0xFF, 0xFF, 0xFF, 0xFF};

struct MarkCase {
    const char* fileName; // created in the folder unless it starts with "missing"
    const char* nameText;
    // 0 lets the file's date stand in when no name gives a mark; with 1 or 2 the result is then
    // kNone.
    int appMode;
    VersionMark expected;
};

TEST(VersionMarkOfFile, NamesAndFileDates) {
    // The digits turn round into day, month, year, and a plus sign after the letter adds 0x80: B
    // is 0x42, B+ is 0xC2. A lower-case letter keeps its own code. The rejected names include year
    // 05, months 13 and 00, days 00 and 32, and an @ in the letter's place.
    const MarkCase cases[] = {
        {"190415B+_x.hex", "", 0, {0xC2, 15, 4, 19}},
        {"190415B_x.hex", "", 0, {0x42, 15, 4, 19}},
        {"190415a.hex", "", 0, {0x61, 15, 4, 19}},
        {"990415Z_x.hex", "", 0, {0x5A, 15, 4, 99}},
        {"060101A", "", 0, {0x41, 1, 1, 6}},
        {"190415A+", "", 0, {0xC1, 15, 4, 19}},
        // Parse failures keep the file's date.
        {"050415A_x.hex", "", 0, kFileDate},
        {"191315A_x.hex", "", 0, kFileDate},
        {"190015A_x.hex", "", 0, kFileDate},
        {"190400A_x.hex", "", 0, kFileDate},
        {"190432A_x.hex", "", 0, kFileDate},
        {"190415@_x.hex", "", 0, kFileDate},
        {"190415", "", 0, kFileDate},
        {"1904", "", 0, kFileDate},
        {"1a0415A_x.hex", "", 0, kFileDate},
        {"x.hex", "", 0, kFileDate},
        // UTF-8 in place of digits or the letter: no mark from the name.
        {"190415\xc3\x89_x.hex", "", 0, kFileDate},
        {"\xef\xbc\x91\xef\xbc\x99\xef\xbc\x90\xef\xbc\x94\xef\xbc\x91\xef\xbc\x95"
         "A.hex",
         "", 0, kFileDate},
        // A name text of 7 or more characters replaces the file name; 6 are ignored.
        {"190415A_x.hex", "200101C", 0, {0x43, 1, 1, 20}},
        {"190415A_x.hex", "200101", 0, {0x41, 15, 4, 19}},
        {"x.hex", "200101", 0, kFileDate},
        {"190415A_x.hex", "bad-name", 0, kFileDate},
        // In an updater no file is consulted.
        {"x.hex", "", 1, kNone},
        {"x.hex", "", 2, kNone},
        {"190415B_x.hex", "", 1, {0x42, 15, 4, 19}},
        {"missing_x.hex", "", 0, kNone},
        {"missing190415B_x.hex", "", 0, kNone},
    };
    TempFolder folder;
    for (const MarkCase& c : cases) {
        const std::filesystem::path path = folder.Path() / c.fileName;
        if (std::string(c.fileName).rfind("missing", 0) != 0) {
            WriteFile(path, ":00000001FF\n");
            // Must follow the write, which itself sets the time to now. A failure ends the test,
            // since the file-date cases would otherwise compare against the wrong day.
            ASSERT_TRUE(SetModificationTime(path, k20210303Noon));
        }
        EXPECT_EQ(tarnwick::VersionMarkOfFile(path, c.nameText, c.appMode), c.expected)
            << c.fileName << " / " << c.nameText;
    }
}

TEST(VersionMarkOfFile, NameOfMissingFileStillParses) {
    const std::filesystem::path path = "/nonexistent-folder/190415B+_x.hex";
    EXPECT_EQ(tarnwick::VersionMarkOfFile(path, "", 0), (VersionMark{0xC2, 15, 4, 19}));
}

TEST(VersionMarkOfFile, NameTextEndsAtANul) {
    using namespace std::string_view_literals;
    const std::filesystem::path path = "/nonexistent/190415B_x.hex";
    // The sv literal carries the NUL into the call; a plain literal would already be cut there.
    // Six characters remain before the NUL, one too few to replace the file name, so the B mark
    // stands. The next call has seven and wins.
    EXPECT_EQ(tarnwick::VersionMarkOfFile(path, "200101\0C"sv, 1), (VersionMark{0x42, 15, 4, 19}));
    EXPECT_EQ(tarnwick::VersionMarkOfFile(path, "200101C\0"sv, 1), (VersionMark{0x43, 1, 1, 20}));
}

TEST(VersionMarkOfFile, DirectoryIsNotAFile) {
    TempFolder folder;
    // The folder exists and has a modification time, but mode 0 takes a date from files only.
    EXPECT_EQ(tarnwick::VersionMarkOfFile(folder.Path(), "", 0), kNone);
}

TEST(VersionMarkOfFile, NamesLongerThanTheBufferAreCut) {
    // Only the first characters matter; a name far beyond 600 bytes must not overrun.
    const std::string longName = "190415B" + std::string(5000, 'x') + "\xc3\xa9.hex";
    // The path need not exist, because the mark is complete after the first seven characters. The
    // long text goes in once as the file name and once as the name text.
    EXPECT_EQ(tarnwick::VersionMarkOfFile("/nonexistent/" + longName, "", 0),
              (VersionMark{0x42, 15, 4, 19}));
    EXPECT_EQ(tarnwick::VersionMarkOfFile("/nonexistent/x.hex", longName, 1),
              (VersionMark{0x42, 15, 4, 19}));
}

TEST(VersionMarkOfFile, FileDatesOutsideThe32BitRange) {
    struct DateCase {
        std::time_t seconds;
        VersionMark expected;
    };
    // The year byte is the year plus 48, cut to 8 bits. From 2000 on this gives the two digits, as
    // 2048 is a multiple of 256: 2021 gives 2069, which leaves 21. Outside that century it gives
    // other values: 1970 gives 2018, which leaves 226.
    const DateCase cases[] = {
        {0, {0x40, 1, 1, static_cast<std::uint8_t>(1970 + 48)}},
        {-1000000000, {0x40, 24, 4, static_cast<std::uint8_t>(1938 + 48)}}, // 1938-04-24
        {5000000000, {0x40, 11, 6, static_cast<std::uint8_t>(2128 + 48)}},  // 2128-06-11
    };
    TempFolder folder;
    const std::filesystem::path path = WriteFile(folder.Path() / "x.hex", "");
    for (const DateCase& c : cases) {
        // Skipping leaves the test at once; the cases before this one have been checked by then.
        if (!SetModificationTime(path, c.seconds)) {
            GTEST_SKIP() << "file system cannot hold " << c.seconds;
        }
        EXPECT_EQ(tarnwick::VersionMarkOfFile(path, "", 0), c.expected) << c.seconds;
    }
}

TEST(CompareVersionMarks, OrderOfMarks) {
    struct CompareCase {
        VersionMark a;
        VersionMark b;
        int expected;
    };
    // A mark with an unset byte ranks below a complete one, even when its year is later, and two
    // marks of all 0xFF are equal. The plus flag wins only within one date, because 0xC1 is above
    // 0x5A as an unsigned byte; a signed comparison would reverse that.
    const CompareCase cases[] = {
        {{0x41, 15, 4, 19}, {0x41, 15, 4, 19}, 0},
        {kNone, kNone, 0},
        {kNone, {0x41, 1, 1, 6}, -1},
        {{0x41, 1, 1, 6}, kNone, 1},
        {kNone, {0x40, 3, 3, 21}, -1},
        // One unset byte decides before any value: here the day.
        {{0x41, 0xFF, 4, 19}, {0x41, 1, 4, 18}, -1},
        {{0x41, 1, 4, 18}, {0x41, 0xFF, 4, 19}, 1},
        // Year, month, day, then letter.
        {{0x41, 1, 1, 20}, {0x5A, 31, 12, 19}, 1},
        {{0x41, 1, 2, 19}, {0x5A, 31, 1, 19}, 1},
        {{0x41, 2, 1, 19}, {0x5A, 1, 1, 19}, 1},
        {{0x42, 1, 1, 19}, {0x41, 1, 1, 19}, 1},
        {{0x41, 1, 1, 19}, {0x40, 1, 1, 19}, 1},
        // The plus flag is newer than every letter of the same date.
        {{0xC1, 15, 4, 19}, {0x5A, 15, 4, 19}, 1},
        {{0x5A, 15, 4, 19}, {0xC1, 15, 4, 19}, -1},
        {{0x42, 15, 4, 19}, {0x41, 16, 4, 19}, -1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(tarnwick::CompareVersionMarks(c.a, c.b), c.expected)
            << tarnwick::VersionMarkText(c.a) << " vs " << tarnwick::VersionMarkText(c.b);
    }
}

TEST(DisplayTexts, SerialNumberText) {
    // The bytes run from random byte and station through second, minute, hour, day and month to
    // year, and print nearly in reverse. The last group is the station in three decimal digits,
    // then the random byte in two hexadecimal ones: 000 and 5a.
    EXPECT_EQ(tarnwick::SerialNumberText({0x5A, 0x00, 5, 6, 7, 8, 9, 19}), "190908-070605-0005a");
    EXPECT_EQ(tarnwick::SerialNumberText({0x03, 12, 59, 59, 23, 31, 12, 99}),
              "991231-235959-01203");
    // The year byte alone decides: 0xFF there gives "none" whatever the rest holds. With 0xFE
    // below, the other 0xFF bytes print as numbers, and two digits is a least width, so 255 is not
    // cut.
    EXPECT_EQ(tarnwick::SerialNumberText({0xFF, 250, 1, 2, 3, 4, 5, 0xFF}), "none");
    EXPECT_EQ(tarnwick::SerialNumberText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
              "254255255-255255255-255ff");
}

TEST(DisplayTexts, VersionMarkText) {
    EXPECT_EQ(tarnwick::VersionMarkText({0xC2, 15, 4, 19}), "190415B+");
    EXPECT_EQ(tarnwick::VersionMarkText({0x42, 15, 4, 19}), "190415B_");
    EXPECT_EQ(tarnwick::VersionMarkText({0x40, 3, 3, 21}), "210303@_");
    EXPECT_EQ(tarnwick::VersionMarkText({0x41, 1, 1, 0xFF}), "none");
    EXPECT_EQ(tarnwick::VersionMarkText(kNone), "none");
    EXPECT_EQ(tarnwick::VersionMarkText({0x00, 1, 1, 19}), "190101"); // text ends at the NUL
}

TEST(DisplayTexts, ProgrammedTimeTextInLocalTime) {
    {
        product_test::ScopedTimeZone zone("UTC");
        EXPECT_EQ(tarnwick::ProgrammedTimeText(1000000000U), "09.09.2001-01:46:40");
        EXPECT_EQ(tarnwick::ProgrammedTimeText(0U), "01.01.1970-00:00:00");
        // The last time that can be shown, since the next value, all bits set, stands for no time.
        EXPECT_EQ(tarnwick::ProgrammedTimeText(0xFFFFFFFEU), "07.02.2106-06:28:14");
        EXPECT_EQ(tarnwick::ProgrammedTimeText(0xFFFFFFFFU), "none");
    }
    // EST5 is five hours behind UTC with no summer time, so 01:46:40 falls on the evening before.
    product_test::ScopedTimeZone zone("EST5");
    EXPECT_EQ(tarnwick::ProgrammedTimeText(1000000000U), "08.09.2001-20:46:40");
}

TEST(NewSerialNumber, FromLocalTimeStationAndRandomByte) {
    constexpr std::time_t k20190908At070605 = 1567926365; // UTC
    {
        product_test::ScopedTimeZone zone("UTC");
        const tarnwick::SerialNumber serial = tarnwick::NewSerialNumber(0x5A, 0, k20190908At070605);
        EXPECT_EQ(serial, (tarnwick::SerialNumber{0x5A, 0x00, 5, 6, 7, 8, 9, 19}));
        EXPECT_EQ(tarnwick::SerialNumberText(serial), "190908-070605-0005a");
    }
    product_test::ScopedTimeZone zone("EST5");
    // Only the hour moves with the zone, from 7 to 2; the random byte and the station number go in
    // as given.
    EXPECT_EQ(tarnwick::NewSerialNumber(0x01, 12, k20190908At070605),
              (tarnwick::SerialNumber{0x01, 12, 5, 6, 2, 8, 9, 19}));
}

TEST(NewSerialNumber, CarriesTheStationsTestModeNumber) {
    TempFolder station;
    product_test::ScopedEnvironment drive("TARNWICK_DRIVE_C", station.Path().string());
    WriteFile(station.Path() / "test_wendol.txt", "PC17\n");
    // With the station and time left out, the station number comes from the marker file. The
    // clock's time is not known here, so the year is only checked for not being the unset value.
    const tarnwick::SerialNumber serial = tarnwick::NewSerialNumber(0x33);
    EXPECT_EQ(serial.at(tarnwick::kSerialRandom), 0x33);
    EXPECT_EQ(serial.at(tarnwick::kSerialStation), 17);
    EXPECT_NE(serial.at(tarnwick::kSerialYear), 0xFF);
}

} // namespace
