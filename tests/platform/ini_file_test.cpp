/*
 * Follows settings from text to typed values and back: parsing, integer and byte conversion, edits
 * in memory, saving to disk and loading again. Most cases build an IniFile from a string; the two
 * save tests use the disk, each in a folder named after the process id. The last test covers the
 * separate table that turns a baud rate into a speed code.
 */
#include "link/speed_setting.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
    IniFile ini;
    ini.Parse("; settings\r\n[BOOTLOADER]\r\nComPort = 12\r\nFile=/tmp/a b.hex\r\n"
              "[other]\r\nComPort=3\r\n");
    // The two ComPort keys show that a key belongs to its section. The CR before each line feed
    // must not end up in a value, or the File comparison would fail.
    EXPECT_EQ(ini.ReadInteger("bootloader", "comport", -1), 12);
    EXPECT_EQ(ini.ReadInteger("OTHER", "ComPort", -1), 3);
    EXPECT_EQ(ini.ReadString("BOOTLOADER", "File", ""), "/tmp/a b.hex");
    EXPECT_EQ(ini.ReadString("BOOTLOADER", "Missing", "dflt"), "dflt");
    EXPECT_FALSE(ini.HasKey("NOSECTION", "ComPort"));
}

TEST(IniFile, IntegersInTheirWrittenForms) {
    // 0x and $ both mark hexadecimal, so 0x4B and $4B are 4 * 16 + 11 = 75.
    const std::pair<const char*, int> good[] = {
        {"75", 75}, {"0x4B", 0x4B}, {"0X4b", 0x4B}, {"$4B", 0x4B}, {"-3", -3}, {" 7 ", 7},
    };
    for (auto [text, value] : good) {
        int parsed = 0;
        EXPECT_TRUE(ParseSettingInteger(text, parsed)) << text;
        EXPECT_EQ(parsed, value) << text;
    }
    // The whole text must be one number that fits an int: 12a and "4 5" fail on what follows the
    // first digits, 0x on having none, and 99999999999 on its size.
    for (const char* bad : {"", "x", "0x", "12a", "--1", "0x-1", "99999999999", "4 5"}) {
        int parsed = 0;
        EXPECT_FALSE(ParseSettingInteger(bad, parsed)) << bad;
    }
}

TEST(IniFile, ByteSettingsTellMissingFromNotAByte) {
    struct Case {
        const char* line; // empty: no such key
        bool present;
        std::optional<std::uint8_t> value;
    };
    const Case cases[] = {
        {"", false, std::nullopt},      {"Key=0", true, 0},
        {"Key=255", true, 255},         {"Key=0x4B", true, 0x4B},
        {"Key=$ff", true, 0xFF},        {"Key=256", true, std::nullopt},
        {"Key=-1", true, std::nullopt}, {"Key=K", true, std::nullopt},
        {"Key=", true, std::nullopt},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.Parse(std::string("[BOOTLOADER]\r\n") + c.line + "\r\n");
        // The text puts the key under [BOOTLOADER], so this lookup also depends on
        // kSettingsSection naming that section.
        const ByteSetting setting = ReadByteSetting(ini, kSettingsSection, "key");
        EXPECT_EQ(setting.Present, c.present) << c.line;
        EXPECT_EQ(setting.Value, c.value) << c.line;
    }
}

TEST(IniFile, WritingKeepsEverythingElse) {
    IniFile ini;
    const char* text = "; kept comment\n[BOOTLOADER]\nAuto=1\nUnknownKey=x\n\n[Site]\nA=b\n";
    ini.Parse(text);
    EXPECT_EQ(ini.Text(), text);
    // An existing key keeps its line and its spelling, Auto, although it is written here as auto.
    ini.WriteInteger("BOOTLOADER", "auto", 0);
    // A new key goes to the end of its section, after the blank line there. The line break becomes
    // a space, since a raw one would split the value over two lines.
    ini.WriteString("BOOTLOADER", "File", "line\nbreak");
    ini.WriteBool("New", "Flag", true);
    EXPECT_EQ(ini.Text(), "; kept comment\n[BOOTLOADER]\nAuto=0\nUnknownKey=x\n\nFile=line break\n"
                          "[Site]\nA=b\n[New]\nFlag=1\n");
}

TEST(IniFile, SavesThroughATemporaryFileAndLoadsBack) {
    fs::path folder = fs::temp_directory_path() / ("tarnwick-ini-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left: a failed ASSERT returns
    // before the removal at the end.
    fs::remove_all(folder);
    fs::path path = folder / "sub" / "Tarnwick_v2.1.ini";
    IniFile ini;
    // Neither folder level exists yet, so Load has to fail and the later Save has to create both.
    EXPECT_FALSE(ini.Load(path));
    ini.WriteInteger("BOOTLOADER", "ComPort", 4);
    ASSERT_TRUE(ini.Save(path));
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    IniFile back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.ReadInteger("BOOTLOADER", "ComPort", 0), 4);
    fs::remove_all(folder);
}

// Comments and blank lines of a file edited elsewhere end in CR, sometimes in several:
// every byte of them stays over any number of loads and saves, while the program's own
// keys are written as it writes them.
TEST(IniFile, CommentsAndBlankLinesKeepTheirCarriageReturnsOverEverySave) {
    fs::path folder = fs::temp_directory_path() / ("tarnwick-ini-cr-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path path = folder / "Tarnwick_v2.1.ini";
    const std::string kept = "; edited on Windows\r\n"
                             "\r\n"
                             "# two CRs\r\r\n"
                             "\r\r\n"
                             "[BOOTLOADER]\r\n"
                             "  ; indented\t\r\n"
                             "ComPort=3\r\n"
                             "not a key\r\n"
                             "; last, with no line end\r";
    fs::create_directories(folder);
    {
        // The inner block closes the stream, and so flushes it, before Load opens the file.
        std::ofstream file(path, std::ios::binary);
        file << kept;
    }
    // Differs from the input in three ways: the section and key lines lose their CR, the number
    // becomes 4, and the last comment gains a line feed after its CR.
    const std::string saved = "; edited on Windows\r\n"
                              "\r\n"
                              "# two CRs\r\r\n"
                              "\r\r\n"
                              "[BOOTLOADER]\n"
                              "  ; indented\t\r\n"
                              "ComPort=4\n"
                              "not a key\r\n"
                              "; last, with no line end\r\n";
    // The first load sees the original 3, later ones the saved 4. Expecting the same text after
    // each cycle shows that saving a saved file adds or drops nothing more.
    for (int cycle = 0; cycle < 5; ++cycle) {
        IniFile ini;
        ASSERT_TRUE(ini.Load(path)) << cycle;
        EXPECT_EQ(ini.ReadInteger("BOOTLOADER", "ComPort", 0), cycle == 0 ? 3 : 4) << cycle;
        ini.WriteInteger("BOOTLOADER", "ComPort", 4);
        ASSERT_TRUE(ini.Save(path)) << cycle;
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), saved) << "after save " << cycle + 1;
    }
    fs::remove_all(folder);
}

TEST(SpeedCode, RatesOfTheTable) {
    const std::pair<long long, int> cases[] = {{115200, 1}, {250000, 2},  {345500, 34},
                                               {500000, 3}, {691000, 69}, {1000000, 4}};
    for (auto [baud, code] : cases) {
        EXPECT_EQ(SpeedCodeOfBaud(baud), code) << baud;
    }
    // Only an exact rate of the table has a code: 1000001 is refused, not rounded down to 1000000.
    for (long long baud : {0LL, 57600LL, 230400LL, 1000001LL, -115200LL}) {
        EXPECT_EQ(SpeedCodeOfBaud(baud), std::nullopt) << baud;
    }
    EXPECT_EQ(SpeedRatesText(), "115200, 250000, 345500, 500000, 691000, 1000000");
}

} // namespace
} // namespace tarnwick
