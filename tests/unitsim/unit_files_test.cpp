/*
 * Tests what a simulated unit keeps outside its line protocol: its entry in the port map, its
 * image file and its scramble key. The port map tests work on an idle unit and look at the
 * symbolic links in a private folder. The image test passes the memories through a file from one
 * unit object to another. The key is tested first as read from an ini file, then by its effect on
 * the bytes of the line.
 */
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "unit_fixture.h"
#include "unitsim/unit_settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnwick::unitsim::test {
namespace {

namespace fs = std::filesystem;

using TempFolder = tarnwick::test::TTempFolder;

class PortMap : public UnitTest {
protected:
    // The variable is set before the unit starts, so its COM entries land in folder_ and not in
    // the port map of the machine.
    void SetUp() override {
        ::setenv("TARNWICK_PORT_DIR", folder_.Path().c_str(), 1);
        StartIdle(UnitIdentity::Atmega8());
    }
    void TearDown() override { ::unsetenv("TARNWICK_PORT_DIR"); }
    TempFolder folder_;
};

TEST_F(PortMap, RegistersAsComNAndRemovesTheEntryWhenItStops) {
    ASSERT_EQ(unit_->RegisterPort(12), "");
    const fs::path entry = folder_.Path() / "COM12";
    EXPECT_EQ(fs::read_symlink(entry), fs::path(unit_->DevicePath()));
    // The tool reaches the unit through the entry.
    ToolLine viaMap(entry.string());
    ASSERT_TRUE(viaMap.Open());
    // Closes the fixture's own end first: two descriptors on one terminal would compete for the
    // answer, and the byte might go to the wrong one.
    line_.reset();
    viaMap.Write({0xBF});
    EXPECT_EQ(viaMap.Read(1, 1000ms), Bytes{0x91});
    unit_->Stop();
    // symlink_status looks at the link itself. Plain exists() follows it and would also be false
    // for a dangling entry that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
}

TEST_F(PortMap, AUnitThatVanishesTakesItsEntryWithIt) {
    // Its pseudo-terminal's number goes to the next one opened anywhere on the machine: an
    // entry left behind would lead to another program's device.
    ASSERT_EQ(unit_->RegisterPort(13), "");
    const fs::path entry = folder_.Path() / "COM13";
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = 0x00;
    // The fault is tied to command code 0x00, so the unit stays until the next frame sets it off;
    // what that exchange returns does not matter.
    unit_->InjectFault(vanish);
    (void)line_->Exchange(CommandFrame(0x00, {0}), 1);
    // The unit ends by itself here, without Stop(). The entry is checked right after, so it must
    // be gone by the time Running() turns false.
    ASSERT_TRUE(tarnwick::test::WaitFor([&] { return !unit_->Running(); }, 30'000));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_EQ(unit_->PortLink(), fs::path());
}

TEST_F(PortMap, AnEntryOfAPresentDeviceIsRefusedAndAStaleOneReplaced) {
    // /dev/null exists, so COM3 counts as taken and must still lead there after the refusal. The
    // target of COM4 below does not exist, so that entry may be replaced.
    fs::create_symlink("/dev/null", folder_.Path() / "COM3");
    EXPECT_NE(unit_->RegisterPort(3), "");
    EXPECT_EQ(fs::read_symlink(folder_.Path() / "COM3"), fs::path("/dev/null"));
    fs::create_symlink("/dev/pts/does-not-exist", folder_.Path() / "COM4");
    EXPECT_EQ(unit_->RegisterPort(4), "");
    EXPECT_EQ(fs::read_symlink(folder_.Path() / "COM4"), fs::path(unit_->DevicePath()));
}

TEST(UnitImage, AProgrammedUnitKeepsItsMemoriesInItsImageFile) {
    TempFolder folder;
    const fs::path file = folder.Path() / "unit.img";
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega8();
    {
        SimulatedUnit unit(options);
        unit.WriteFlash(0x100, {1, 2, 3});
        unit.WriteEeprom(0x10, {9, 8});
        unit.SetFuseBytes({0x2E, 0xCF, 0xFF, 0xC8});
        ASSERT_EQ(unit.SaveImage(file), "");
    }
    // A second unit with the same options: the bytes checked below can only have come from the
    // file.
    SimulatedUnit again(options);
    ASSERT_EQ(again.LoadImage(file), "");
    EXPECT_EQ(again.ReadFlash(0x100, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(again.ReadEeprom(0x10, 2), (Bytes{9, 8}));
    EXPECT_EQ(again.FuseBytes(), (Bytes{0x2E, 0xCF, 0xFF, 0xC8}));

    // An image of another flash size does not fit.
    SimulatedUnit::Options larger;
    larger.identity = UnitIdentity::Atmega328();
    SimulatedUnit other(larger);
    EXPECT_NE(other.LoadImage(file), "");
    // Neither does a file that is not an image.
    std::ofstream(folder.Path() / "junk.img") << "not an image";
    EXPECT_NE(again.LoadImage(folder.Path() / "junk.img"), "");
}

TEST(UnitSettings, ScrambleKeyComesFromTheBootloaderSection) {
    TempFolder folder;
    const fs::path ini = folder.Path() / "Tarnwick_v2.1.ini";
    // Hexadecimal and decimal are both read (90 is 0x5A), with case, spaces and CRLF ignored. A
    // key in another section, one too large for a byte (300) or none at all leaves the default
    // 0x4B.
    const std::vector<std::pair<std::string, int>> cases{
        {"[BOOTLOADER]\nScrambleKey=0x5A\n", 0x5A},
        {"[bootloader]\r\nscramblekey = 90\r\n", 90},
        {"[OTHER]\nScrambleKey=0x11\n[BOOTLOADER]\nAuto=1\n", 0x4B},
        {"[BOOTLOADER]\nScrambleKey=300\n", 0x4B},
        {"", 0x4B},
    };
    for (const auto& [text, key] : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read; opening it also drops the previous case.
        std::ofstream(ini) << text;
        std::string warning;
        EXPECT_EQ(ReadScrambleKey(ini, 0x4B, warning), key) << text;
        // Only the out-of-range 300 sets a warning; a key that is just absent falls back silently.
        EXPECT_EQ(warning.empty(), text.find("300") == std::string::npos) << text;
    }
    std::string warning;
    EXPECT_EQ(ReadScrambleKey(folder.Path() / "missing.ini", 0x4B, warning), 0x4B);
}

TEST(UnitSettings, AnotherScrambleKeyChangesTheLineBytes) {
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega8();
    options.scrambleKey = 0x5A;
    SimulatedUnit unit(options);
    ASSERT_EQ(unit.Start(), "");
    unit.GoIdle();
    ToolLine line(unit.DevicePath());
    // A page scrambled with the unit's key is programmed as sent.
    line.Write(CommandFrame(0x04, {0x40, 0x00}));
    line.Read(1, 1000ms);
    // Code 0x68 ends in 8, so its data is scrambled and needs the unit's key. The address frames
    // go out plain, so their default key has no effect.
    line.Write(CommandFrame(0x68, Bytes(64, 0x21), 0x5A));
    line.Read(1, 1000ms);
    EXPECT_EQ(unit.ReadFlash(0x40, 64), Bytes(64, 0x21));
    // Programming moved the address on to the next page, so it is set back to 0x0040 before the
    // read.
    line.Write(CommandFrame(0x04, {0x40, 0x00}));
    line.Read(1, 1000ms);
    line.Write(CommandFrame(0x19, {4}));
    // The answer to 4 bytes is 9 long: 3 of head, 4 of data, 2 of checksum.
    EXPECT_EQ(MessageData(line.Read(9, 1000ms), 0x5A), Bytes(4, 0x21));
}

} // namespace
} // namespace tarnwick::unitsim::test
