#include "hexfile/hex.h"
#include "platform/unique_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using tarnwick::THexFile;
using tarnwick::THexLineReader;
using tarnwick::THexLineRules;
using tarnwick::test::TTempFolder;

// A run of bytes expected from this address on. A trailing 0xFF in the list checks that nothing
// was written past the data.
struct TBytesAt {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

struct TReadCase {
    const char* name;
    std::string text; // lines end in LF; each case is also read with CR LF line ends
    // The code from ReadRecords: 0 for success, -3 when the text ends too early, otherwise a value
    // built by At.
    std::int32_t readResult;
    const char* message; // nullptr: LoadHex succeeds
    std::vector<TBytesAt> expected;
    // Small on purpose, so that an address of 0x20 is already outside the image.
    std::uint32_t size = 32;
    // Intel data at addresses beyond this limit are passed over without an error.
    std::uint32_t limit = 0x100000;
    int format = -1; // -1: not checked
};

std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The line goes in the low 16 bits. The high half holds a 1-based character position or one of the
// classes 0x4000 to 0x7000, so At(3, 4) is 0x40003 and At(7, 0x6000) is 0x60000007. With these
// classes the result stays positive and cannot be mistaken for -3.
constexpr std::int32_t At(int line, int positionOrClass) {
    return (positionOrClass << 16) | line;
}

// A record of 122 zero bytes: 255 characters, one more than a line holds.
const std::string LongIntelRecord = ":7A000000" + std::string(244, '0') + "86";
// A record of 121 zero bytes: 253 characters.
const std::string LongestIntelRecord = ":79000000" + std::string(242, '0') + "87";
// An S3 record of 120 data bytes: exactly 254 characters.
const std::string LongestSRecord = "S37D00000000" + std::string(240, '0') + "82";

std::vector<TReadCase> ReadCases() {
    std::vector<TReadCase> cases;
    // The Intel checksum brings the sum of the record's bytes to zero: 03 + 01 + 02 + 03 is 09,
    // and 09 + F7 is 0x100.
    cases.push_back({"odd byte count loads all three bytes",
                     Lines({":03000000010203F7", ":00000001FF"}),
                     0,
                     nullptr,
                     {{0, {0x01, 0x02, 0x03, 0xFF}}},
                     32,
                     0x100000,
                     1});
    // The checksum is right here, 04 + 05 + F7 being 0x100, so the type alone causes the failure.
    cases.push_back({"type 05 first line",
                     Lines({":0400000500000000F7", ":00000001FF"}),
                     At(1, 0x5000),
                     "LoadHex: Unknown rectype (line:1) !",
                     {}});
    cases.push_back({"type 03",
                     Lines({":0400000300001234B3", ":00000001FF"}),
                     At(1, 0x5000),
                     "LoadHex: Unknown rectype (line:1) !",
                     {}});
    cases.push_back({"checksum off by one in line 7",
                     Lines({":10000000101112131415161718191A1B1C1D1E1F78", ":0400000000000000FC",
                            ":0400100001010101E8", ":0400200002020202D4", ":0400300003030303C0",
                            ":0400400004040404AC", ":040050000505050599", ":00000001FF"}),
                     At(7, 0x6000),
                     "LoadHex: Checksum error (line:7) !",
                     {{0x40, {4, 4, 4, 4, 0xFF}}, {0x50, {0xFF}}},
                     0x80});
    // Positions count the colon as character 1, so the G that begins the address is character 4.
    cases.push_back(
        {"address beginning with G in line 3",
         Lines({":0400000000000000FC", ":0400100001010101E8", ":04G02000020202D4", ":00000001FF"}),
         At(3, 4),
         "LoadHex: Error in file (line:3, char:4) !",
         {},
         0x80});
    // The address is 0x810000 + 0x10 = 0x810010, above the limit of 0x100000. The record is
    // dropped, and its bytes must not land at 0x10 either.
    cases.push_back(
        {"linear base 0x0081 left out below the limit",
         Lines({":03000000010203F7", ":02000004008179", ":02001000AABB89", ":00000001FF"}),
         0,
         nullptr,
         {{0, {1, 2, 3}}, {0x10, {0xFF, 0xFF}}}});
    // With the limit raised, the same record is no longer passed over. It reaches the check
    // against the 32-byte image and fails there.
    cases.push_back(
        {"linear base 0x0081 overflows without a limit",
         Lines({":03000000010203F7", ":02000004008179", ":02001000AABB89", ":00000001FF"}),
         At(3, 0x7000),
         "LoadHex: Address space overflow (line:3) !",
         {{0, {1, 2, 3}}},
         32,
         0xFFFFFFFF});
    cases.push_back({"missing end record",
                     Lines({":03000000010203F7"}),
                     -3,
                     "LoadHex: Unexpected end of file !",
                     {}});
    // Lines that are not records are skipped only until the first record has been seen; the next
    // case has an empty line after that point and fails.
    cases.push_back(
        {"comment and empty lines before the first record",
         Lines({"; firmware 1.2", "", "made by hand", ":03000000010203F7", ":00000001FF"}),
         0,
         nullptr,
         {{0, {1, 2, 3}}}});
    cases.push_back({"empty line after the first record",
                     Lines({":03000000010203F7", "", ":00000001FF"}),
                     At(2, 1),
                     "LoadHex: Error in file (line:2, char:1) !",
                     {}});
    // ReadRecords reports success here, and it is LoadHex that refuses the result, because no byte
    // differs from 0xFF.
    cases.push_back({"only an end record",
                     Lines({":00000001FF"}),
                     0,
                     "LoadHex: PageHex - Empty hex file !",
                     {}});
    // Records were read and stored, but an image of nothing but 0xFF looks the same as one that
    // was never written.
    cases.push_back({"data that are all 0xFF",
                     Lines({":02000000FFFF00", ":00000001FF"}),
                     0,
                     "LoadHex: PageHex - Empty hex file !",
                     {}});
    cases.push_back({"empty file", "", -3, "LoadHex: Unexpected end of file !", {}});
    // A NUL ends the text of a line, so this reads as an empty file and not as a bad character.
    cases.push_back(
        {"NUL bytes only", std::string(600, '\0'), -3, "LoadHex: Unexpected end of file !", {}});
    // Digits are read in pairs and an error names the first character of the pair. The pair here
    // is the 0 at 12 and the NUL at 13, so 12 is reported.
    cases.push_back({"NUL inside a record",
                     std::string(":03000000010") + '\0' + "03F7\n:00000001FF\n",
                     At(1, 12),
                     "LoadHex: Error in file (line:1, char:12) !",
                     {}});
    // The pairs run 01, 02, 0F from character 10, which leaves the 7 alone at 16.
    cases.push_back({"odd number of digits",
                     Lines({":0300000001020F7", ":00000001FF"}),
                     At(1, 16),
                     "LoadHex: Error in file (line:1, char:16) !",
                     {}});
    // The count asks for 16 data bytes, but the line has 17 characters, so the first missing pair
    // would begin at 18.
    cases.push_back({"count running past the line end",
                     Lines({":10000000010203F7", ":00000001FF"}),
                     At(1, 18),
                     "LoadHex: Error in file (line:1, char:18) !",
                     {}});
    cases.push_back({"unreadable count",
                     Lines({":Z3000000010203F7"}),
                     At(1, 2),
                     "LoadHex: Error in file (line:1, char:2) !",
                     {}});
    cases.push_back({"unreadable type",
                     Lines({":030000X0010203F7"}),
                     At(1, 8),
                     "LoadHex: Error in file (line:1, char:8) !",
                     {}});
    // The address is read as one field of four digits starting at character 4, and that start is
    // reported although two of the digits are present.
    cases.push_back({"truncated line",
                     Lines({":0300", ":00000001FF"}),
                     At(1, 4),
                     "LoadHex: Error in file (line:1, char:4) !",
                     {}});
    cases.push_back({"253-character record",
                     LongestIntelRecord + "\n:00000001FF\n",
                     0,
                     nullptr,
                     {{0, {0}}, {120, {0, 0xFF}}},
                     256});
    // The checksum pair sits at 254 and 255. The cut leaves one digit of it, hence the error at
    // 254.
    cases.push_back({"255-character record is cut after 254",
                     LongIntelRecord + "\n:00000001FF\n",
                     At(1, 254),
                     "LoadHex: Error in file (line:1, char:254) !",
                     {},
                     256});
    // Bytes are stored one at a time up to the end of the image: 1 and 2 go to 0x1E and 0x1F, and
    // the third fails at 0x20.
    cases.push_back({"data beyond the image",
                     Lines({":03001E00010203D9", ":00000001FF"}),
                     At(1, 0x7000),
                     "LoadHex: Address space overflow (line:1) !",
                     {{0x1E, {1, 2}}}});
    // The data start at 0xFFFFFFFF, so a second byte would wrap to address 0. The bytes there must
    // stay 0xFF.
    cases.push_back({"linear address wrapping 32 bits",
                     Lines({":02000004FFFFFC", ":02FFFF00AABB9B", ":00000001FF"}),
                     At(2, 0x7000),
                     "LoadHex: Address space overflow (line:2) !",
                     {{0, {0xFF, 0xFF}}},
                     32,
                     0xFFFFFFFF});
    // Segment addressing wraps where linear addressing fails. Four bytes from offset 0xFFFE go to
    // 0xFFFE, 0xFFFF, 0 and 1; the final 55 is the checksum.
    cases.push_back({"segment offset wraps inside its segment",
                     Lines({":020000020000FC", ":04FFFE001122334455", ":00000001FF"}),
                     0,
                     nullptr,
                     {{0, {0x33, 0x44, 0xFF}}, {0xFFFE, {0x11, 0x22}}},
                     0x10000});
    // The base is multiplied by 16, so 0x1000 with offset 4 gives 0x10004.
    cases.push_back({"segment base 0x1000 is address 0x10000",
                     Lines({":020000021000EC", ":0100040055A6", ":00000001FF"}),
                     0,
                     nullptr,
                     {{0x10004, {0x55}}},
                     0x10010});
    // With a count of 0 the checksum stands at character 10, where the base should begin.
    cases.push_back({"segment record without its data",
                     Lines({":00000002FE", ":00000001FF"}),
                     At(1, 10),
                     "LoadHex: Error in file (line:1, char:10) !",
                     {}});
    cases.push_back({"lower-case digits",
                     Lines({":03000000aabbcccc", ":00000001ff"}),
                     0,
                     nullptr,
                     {{0, {0xAA, 0xBB, 0xCC}}}});
    // S1, S2 and S3 carry addresses of two, three and four bytes. The count covers address, data
    // and checksum, so S105 holds two data bytes. The checksum is the inverted sum: 05 + 01 + 02
    // is 08, giving F7. S5 counts the three data records.
    cases.push_back({"S-records of all three address sizes",
                     Lines({"S009000053414D504C4534", "S10500000102F7", "S2060000100304E2",
                            "S3060000001405E0", "S5030003F9", "S9030000FC"}),
                     0,
                     nullptr,
                     {{0, {1, 2, 0xFF}}, {0x10, {3, 4, 0xFF, 0xFF, 5, 0xFF}}},
                     32,
                     0x100000,
                     2});
    // S8 and S7 normally go with S2 and S3 data, but here they close files of S1 records.
    cases.push_back({"S8 and S7 end an S-record file",
                     Lines({"S10500000102F7", "S804000000FB", "S10500000102F7"}),
                     0,
                     nullptr,
                     {{0, {1, 2}}}});
    cases.push_back(
        {"S7 end", Lines({"S10500000102F7", "S70500000000FA"}), 0, nullptr, {{0, {1, 2}}}});
    // The same limit that drops Intel data does not touch S-records: address 0x100000 is loaded
    // because the image is large enough.
    cases.push_back({"S-record address limit does not apply",
                     Lines({"S30700100000AABB83", "S9030000FC"}),
                     0,
                     nullptr,
                     {{0x100000, {0xAA, 0xBB}}},
                     0x100010});
    cases.push_back({"S-record data beyond the image",
                     Lines({"S3070000001FAABB74", "S9030000FC"}),
                     At(1, 0x7000),
                     "LoadHex: Address space overflow (line:1) !",
                     {{0x1F, {0xAA}}}});
    // As in the Intel case, the data start at the last 32-bit address and must not wrap round to
    // 0.
    cases.push_back({"S3 address wrapping 32 bits",
                     Lines({"S307FFFFFFFFAABB97", "S9030000FC"}),
                     At(1, 0x7000),
                     "LoadHex: Address space overflow (line:1) !",
                     {{0, {0xFF}}}});
    cases.push_back({"S-record checksum error",
                     Lines({"S10500000102F7", "S104000001FB"}),
                     At(2, 0x6000),
                     "LoadHex: Checksum error (line:2) !",
                     {}});
    // An unknown S type is reported as the position of its digit, not as class 0x5000 as for Intel
    // records. The checksum FC is correct.
    cases.push_back({"S-record type 4",
                     Lines({"S10500000102F7", "S4030000FC"}),
                     At(2, 2),
                     "LoadHex: Error in file (line:2, char:2) !",
                     {}});
    // Two address bytes and a checksum need a count of at least 3, so the count itself is blamed,
    // at character 3.
    cases.push_back({"S-record count too small for its address",
                     Lines({"S1020000FD"}),
                     At(1, 3),
                     "LoadHex: Error in file (line:1, char:3) !",
                     {}});
    cases.push_back({"S-record count running past the line end",
                     Lines({"S10900000102F7", "S9030000FC"}),
                     At(1, 15),
                     "LoadHex: Error in file (line:1, char:15) !",
                     {}});
    // An empty line is reported at character 2 in an S-record file, but at character 1 in an Intel
    // one.
    cases.push_back({"S-record empty line after the first record",
                     Lines({"S10500000102F7", "", "S9030000FC"}),
                     At(2, 2),
                     "LoadHex: Error in file (line:2, char:2) !",
                     {}});
    cases.push_back({"254-character S-record",
                     LongestSRecord + "\nS9030000FC\n",
                     0,
                     nullptr,
                     {{0, {0}}, {119, {0, 0xFF}}},
                     256});
    return cases;
}

// The S5 record counts 12 data records where the file has 11.
std::string ElevenRecordsCountedAsTwelve() {
    std::string text = "S009000053414D504C4534\n";
    for (int k = 0; k < 11; ++k) {
        text += "S10500000102F7\n";
    }
    return text + "S503000CF0\nS9030000FC\n";
}

void CheckBytes(const THexFile& image, const TReadCase& c, const std::string& variant) {
    for (const auto& at : c.expected) {
        for (std::size_t k = 0; k < at.bytes.size(); ++k) {
            // Stops before the index below can run past the image when a case names an address
            // outside it.
            ASSERT_LT(at.address + k, image.Bytes.size());
            EXPECT_EQ(image.Bytes[at.address + k], at.bytes[k])
                << c.name << variant << " at 0x" << std::hex << at.address + k;
        }
    }
}

TEST(HexRead, CasesFromFilesWithLfAndCrLf) {
    TTempFolder folder;
    auto cases = ReadCases();
    cases.push_back({"S5 count 12 for 11 records",
                     ElevenRecordsCountedAsTwelve(),
                     At(13, 0x4000),
                     "LoadHex: Error in file (line:13, char:16384) !",
                     {}});
    for (const auto& c : cases) {
        // Both line ends must give the same codes and positions; the CR counts neither as a
        // character nor towards the 254.
        for (const bool crlf : {false, true}) {
            const std::string variant = crlf ? " (CR LF)" : " (LF)";
            const auto path = folder / "in.hex";
            tarnwick::test::WriteFile(path, crlf ? WithCrLf(c.text) : c.text);

            THexFile image(c.size);
            image.AddressLimit = c.limit;
            const int loaded = tarnwick::LoadHex(image, path);
            EXPECT_EQ(loaded, c.message == nullptr ? 0 : 1) << c.name << variant;
            EXPECT_EQ(image.Message(), c.message == nullptr ? "" : c.message) << c.name << variant;
            if (c.format >= 0) {
                EXPECT_EQ(image.Format, c.format) << c.name << variant;
            }
            CheckBytes(image, c, variant);

            const tarnwick::UniqueFile file = tarnwick::OpenFile(path, "rb");
            ASSERT_NE(file, nullptr);
            THexLineReader lines = THexLineReader::OfFile(file.get());
            // Reads the same file again into the used image. This works because a read clears the
            // image first.
            EXPECT_EQ(tarnwick::ReadRecords(image, lines), c.readResult) << c.name << variant;
        }
    }
}

TEST(HexRead, TextInMemoryReadsLikeTheFile) {
    for (const auto& c : ReadCases()) {
        THexFile image(c.size);
        image.AddressLimit = c.limit;
        THexLineReader lines = THexLineReader::OfMemory(c.text, THexLineRules::TextFile);
        EXPECT_EQ(tarnwick::ReadRecords(image, lines), c.readResult) << c.name;
        CheckBytes(image, c, " (memory)");
    }
}

TEST(HexRead, ArchiveCopyEndsAtAnEmptyLine) {
    // Without a rule argument, an empty line ends the text. An end record behind it is not reached
    // and the result is -3, even when the empty line comes first, where a text file would skip it.
    const std::pair<std::string, std::int32_t> cases[] = {
        {"S10500000102F7\r\nS9030000FC\r\n", 0},
        {":03000000010203F7\n:00000001FF", 0},
        {":03000000010203F7\n\n:00000001FF\n", -3},
        {":03000000010203F7\r\n\r\n:00000001FF\r\n", -3},
        {"\n:03000000010203F7\n:00000001FF\n", -3},
        {":03000000010203F7\rjunk after CR\n:00000001FF\n", 0},
    };
    for (const auto& [text, result] : cases) {
        THexFile image(32);
        THexLineReader lines = THexLineReader::OfMemory(text);
        EXPECT_EQ(tarnwick::ReadRecords(image, lines), result) << text;
    }
}

TEST(HexRead, ReadClearsTheImageAndFormatFirst) {
    THexFile image(32);
    THexLineReader intel = THexLineReader::OfMemory(":03000000010203F7\n:00000001FF\n");
    ASSERT_EQ(tarnwick::LoadHex(image, intel), 0);
    EXPECT_EQ(image.Format, 1);
    // This record writes at 0x10 only, so Bytes[0] shows whether the 01 from the first load was
    // cleared. UsedPages is brought up to date by LoadHex itself.
    THexLineReader srec = THexLineReader::OfMemory("S1050010AABB85\nS9030000FC\n");
    ASSERT_EQ(tarnwick::LoadHex(image, srec), 0);
    EXPECT_EQ(image.Format, 2);
    EXPECT_EQ(image.Bytes[0], 0xFF);
    EXPECT_EQ(image.Bytes[0x10], 0xAA);
    EXPECT_EQ(image.UsedPages, 1);
}

TEST(HexRead, HeaderRecordKeepsItsText) {
    THexFile image(32);
    THexLineReader lines =
        THexLineReader::OfMemory("S009000053414D504C4534\nS10500000102F7\nS9030000FC\n");
    // The header's count of 9 covers two address bytes, the six letters and the checksum.
    ASSERT_EQ(tarnwick::LoadHex(image, lines), 0);
    EXPECT_EQ(image.Header(), "SAMPLE");
}

TEST(HexRead, FileProblems) {
    TTempFolder folder;
    THexFile image(32);
    EXPECT_EQ(tarnwick::LoadHex(image, folder / "missing.hex"), 1);
    EXPECT_EQ(image.Message(), "LoadHex: Can't open file !");

    // A folder opens as a file on Linux, and the read fails; Windows refuses to open it.
    const bool folderOpens = tarnwick::OpenFile(folder.Path(), "rb") != nullptr;
    EXPECT_EQ(tarnwick::LoadHex(image, folder.Path()), 1);
    EXPECT_EQ(image.Message(),
              folderOpens ? "LoadHex: Fail access to file !" : "LoadHex: Can't open file !");

    tarnwick::test::WriteFile(folder / "ok.hex", ":03000000010203F7\n:00000001FF\n");
    THexFile empty;
    EXPECT_EQ(tarnwick::LoadHex(empty, folder / "ok.hex"), 1);
    EXPECT_EQ(empty.Message(), "LoadHex: Not enought memory !");
}

TEST(HexRead, LineNumbersBeyond65535) {
    // 70000 comment lines, then a bad record: the read result keeps 16 bits of the line
    // number, the message gives all of it.
    std::string text;
    for (int k = 0; k < 70000; ++k) {
        text += "#\n";
    }
    text += ":0400000500000000F7\n";
    THexFile image(32);
    THexLineReader lines = THexLineReader::OfMemory(text, THexLineRules::TextFile);
    // 70001 - 65536 is 4465, so that is the line number left in the low half.
    EXPECT_EQ(tarnwick::ReadRecords(image, lines), At(70001 & 0xFFFF, 0x5000));
    // The reader has already been used by the call above. The exact line number in the message
    // shows that reading starts again from the first line.
    EXPECT_EQ(tarnwick::LoadHex(image, lines), 1);
    EXPECT_EQ(image.Message(), "LoadHex: Unknown rectype (line:70001) !");
}

} // namespace
