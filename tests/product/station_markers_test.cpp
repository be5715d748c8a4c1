/*
 * Checks how the text of a marker file becomes a station number: 0 when nothing in it counts, 250
 * for TEST_ENABLE alone, 1 to 249 from a PC number, and 251 when that number is out of range.
 * Tests of the text pass the path of a file in a temporary folder. Tests of the lookup point
 * TARNWICK_DRIVE_C at such a folder first and then call the functions that take no path. A second
 * marker counts by its presence alone.
 */
#include "product/station_markers.h"

#include <gtest/gtest.h>

#include <string>

#include "product_test_support.h"

namespace {

using product_test::TempFolder;
using product_test::WriteFile;

struct MarkerCase {
    const char* what;
    std::string content;
    int expected;
};

// Takes the size because a string made from a bare literal would stop at the first NUL. The count
// leaves out the literal's own closing NUL: x, NUL, PC12 and the line end make 7.
std::string Bytes(const char* data, std::size_t size) {
    return std::string(data, size);
}

TEST(TestStationNumber, MarkerFileLines) {
    // A PC number wins over TEST_ENABLE in either order, and a PC without a number changes
    // nothing. The prefix picks the base: PC0x10 is 16 and PC017 is 15, while PC08 stops at the 8,
    // leaves 0 and so gives 251.
    const MarkerCase cases[] = {
        {"empty file", "", 0},
        {"TEST_ENABLE alone", "TEST_ENABLE\n", 250},
        {"TEST_ENABLE without line end", "TEST_ENABLE", 250},
        {"TEST_ENABLE then PC12", "TEST_ENABLE\nPC12\n", 12},
        {"PC12 then TEST_ENABLE", "PC12\nTEST_ENABLE\n", 12},
        {"hexadecimal", "PC0x10\n", 16},
        {"octal", "PC017\n", 15},
        {"octal 08 reads 0", "PC08\n", 251},
        {"too large", "PC300\n", 251},
        {"250 is out of range", "PC250\n", 251},
        {"249 is in range", "PC249\n", 249},
        {"zero", "PC0\n", 251},
        {"negative", "PC-5\n", 251},
        {"spaces and sign", "PC   +7\n", 7},
        {"no number after PC", "PC\n", 0},
        {"no number keeps earlier", "PC12\nPC\nPCx\n", 12},
        {"TEST_ENABLE with a space", "TEST_ENABLE \n", 0},
        {"lower case", "test_enable\n", 0},
        {"PC inside a word", "MYPC7\n", 7},
        {"first PC of the line counts", "PC PC9\n", 0},
        {"later line overrides", "PC12\nPC300\nPC3\n", 3},
        {"overflowing number", "PC99999999999999999999999\n", 251},
        {"Windows line ends", "TEST_ENABLE\r\nPC12\r\n", 12},
        {"Windows TEST_ENABLE alone", "TEST_ENABLE\r\n", 250},
        {"other text only", "hello\nworld\n", 0},
        // A NUL ends the line's text, as for a C string.
        {"NUL after TEST_ENABLE", Bytes("TEST_ENABLE\0junk\n", 17), 250},
        {"NUL before PC", Bytes("x\0PC12\n", 7), 0},
        // Binary garbage without a PC or a line of its own.
        {"binary",
         Bytes("\x7f"
               "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x80",
               14),
         0},
    };
    TempFolder folder;
    const std::filesystem::path marker = folder.Path() / "test_wendol.txt";
    for (const MarkerCase& c : cases) {
        WriteFile(marker, c.content);
        EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), c.expected) << c.what;
    }
}

TEST(TestStationNumber, LinesAreReadIn254BytePieces) {
    TempFolder folder;
    const std::filesystem::path marker = folder.Path() / "test_wendol.txt";
    // "PC5" in the second piece of a long line is a line of its own.
    WriteFile(marker, std::string(254, 'x') + "PC5\n");
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), 5);
    // "PC" cut apart at the piece boundary is not found.
    WriteFile(marker, std::string(253, 'x') + "PC5\n");
    // The 253 fillers and the P fill the first piece, so the second starts with C5.
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), 0);
    // TEST_ENABLE that begins a second piece is a whole line.
    WriteFile(marker, std::string(254, 'x') + "TEST_ENABLE\n");
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), 250);
    // A number cut at the boundary reads only its first part.
    WriteFile(marker, std::string(250, 'x') + "PC12" + "3\n");
    // 250 fillers and PC12 make exactly 254 bytes; the 3 starts the next piece, where no PC
    // precedes it.
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), 12);
}

TEST(TestStationNumber, HugeFileWithoutLineEnds) {
    TempFolder folder;
    const std::filesystem::path marker = folder.Path() / "test_wendol.txt";
    // 4 MiB is 16513 pieces of 254 bytes and 2 bytes over, so PC44 sits uncut in the last piece;
    // another size could split it.
    std::string content(std::size_t{4} * 1024 * 1024, 'A');
    content += "PC44";
    WriteFile(marker, content);
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(marker), 44);
}

TEST(TestStationNumber, ReadsTheStationFolder) {
    TempFolder station;
    // Declared after the folder, so the variable is put back before the folder is removed.
    product_test::ScopedEnvironment drive("TARNWICK_DRIVE_C", station.Path().string());
    EXPECT_EQ(tarnwick::TestStationNumber(), 0);
    WriteFile(station.Path() / "TEST_WENDOL.TXT", "TEST_ENABLE\n"); // the name's case matters
    EXPECT_EQ(tarnwick::TestStationNumber(), 0);
    WriteFile(station.Path() / "test_wendol.txt", "TEST_ENABLE\n");
    EXPECT_EQ(tarnwick::TestStationNumber(), 250);
    // Asked again, the file is read again.
    WriteFile(station.Path() / "test_wendol.txt", "PC9\n");
    EXPECT_EQ(tarnwick::TestStationNumber(), 9);
}

TEST(TestStationNumber, MarkerThatIsAFolder) {
    TempFolder station;
    std::filesystem::create_directory(station.Path() / "test_wendol.txt");
    EXPECT_EQ(tarnwick::TestStationNumberOfFile(station.Path() / "test_wendol.txt"), 0);
}

TEST(NonVerifyMarker, PresenceInTheStationFolder) {
    TempFolder station;
    product_test::ScopedEnvironment drive("TARNWICK_DRIVE_C", station.Path().string());
    EXPECT_FALSE(tarnwick::NonVerifyMarkerPresent());
    WriteFile(station.Path() / "test_wendol_zut.txt", "");
    EXPECT_FALSE(tarnwick::NonVerifyMarkerPresent());
    // Differs from the name above only in case, so the test needs a file system that tells case
    // apart. The empty content shows that the file need not say anything.
    WriteFile(station.Path() / "Test_Wendol_zut.txt", "");
    EXPECT_TRUE(tarnwick::NonVerifyMarkerPresent());
}

} // namespace
