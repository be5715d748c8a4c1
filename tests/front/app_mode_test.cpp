#include "front/startup/app_mode.h"

#include "archive/kaldo.h"
#include "front/firmware/included_firmware.h"
#include "front/startup/updater_builder.h"
#include "hexfile/hex.h"

#include "archive_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::test::ReadFile;
using tarnwick::test::TTempFolder;
using tarnwick::test::WriteFile;

const std::string Samples = TARNWICK_SAMPLES_DIR;

struct Expected {
    int mode;
    const char* name;
    const char* build;
    bool corrupted;
};

void ExpectDecision(const AppModeDecision& d, const Expected& e, const std::string& what) {
    EXPECT_EQ(d.AppMode, e.mode) << what;
    EXPECT_EQ(d.IncludedFirmwareName, e.name) << what;
    EXPECT_EQ(d.BuildMark, e.build) << what;
    EXPECT_EQ(d.Corrupted, e.corrupted) << what;
}

// A host of 1000 bytes carrying an archive of empty files with the given names.
AppModeDecision DecideFor(const std::vector<std::string>& names) {
    TTempFolder folder;
    const fs::path host = folder / "host";
    WriteFile(host, std::string(1000, 'h'));
    CKaldo writer;
    EXPECT_EQ(writer.Open(host, true), 2);
    for (const auto& name : names) {
        EXPECT_EQ(writer.AddEmptyFile("\\", name), 0) << name;
    }
    EXPECT_EQ(writer.Save(), 0);
    CKaldo reader;
    return DetectMode(host, reader);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += name + " ";
    }
    return text;
}

TEST(DetectMode, ScoresFirmwareAndBuildEntriesByTheirNames) {
    const struct {
        std::vector<std::string> names;
        Expected expected;
    } cases[] = {
        {{}, {0, "", "", false}},
        {{"180601a_rs4.hex", "261215a_ZUT.exe"}, {1, "180601a_rs4.hex", "261215a", false}},
        {{"180601@_shx4.mot", "261215@_ZUT.exe"}, {1, "180601@_shx4.mot", "261215@", false}},
        // Six digits and "_" make a firmware name too.
        {{"180601_rs4.hex", "261215a_ZUT.exe"}, {1, "180601_rs4.hex", "261215a", false}},
        // An upper-case letter scores 12: refused.
        {{"180601A_rs4.hex", "261215a_ZUT.exe"}, {0, "", "261215a", true}},
        {{"261215a_ZUT.exe"}, {0, "", "261215a", true}},
        {{"180601a_rs4.hex"}, {0, "180601a_rs4.hex", "", true}},
        // After an accepted firmware entry any build entry is accepted ...
        {{"180601a_rs4.hex", "2612151_ZUT.exe"}, {1, "180601a_rs4.hex", "2612151", false}},
        {{"180601a_rs4.hex", "261215A_ZUT.exe"}, {1, "180601a_rs4.hex", "261215A", false}},
        // ... but standing first it needs six digits and a lower-case letter or at sign.
        {{"261215a_ZUT.exe", "180601a_rs4.hex"}, {1, "180601a_rs4.hex", "261215a", false}},
        {{"261215A_ZUT.exe", "180601a_rs4.hex"}, {0, "180601a_rs4.hex", "", true}},
        {{"2612151_ZUT.exe", "180601a_rs4.hex"}, {0, "180601a_rs4.hex", "", true}},
        // The fuse tester marker, alone or with a build entry; a complete pair wins.
        {{"test2.tst"}, {2, "", "", false}},
        {{"test2.tst", "261215a_ZUT.exe"}, {2, "", "261215a", false}},
        {{"x_test2.tst_y", "261215A_ZUT.exe"}, {2, "", "", false}},
        {{"test2.tst", "180601a_rs4.hex", "261215a_ZUT.exe"},
         {1, "180601a_rs4.hex", "261215a", false}},
        // The last firmware entry decides.
        {{"180601a_rs4.hex", "180601A_rs4.hex", "261215a_ZUT.exe"}, {0, "", "261215a", true}},
        {{"180601A_rs4.hex", "180601a_rs4.hex", "261215a_ZUT.exe"},
         {1, "180601a_rs4.hex", "261215a", false}},
        // Names that are neither still make an archive that is not a plain tool's.
        {{"readme.txt"}, {0, "", "", true}},
    };
    for (const auto& c : cases) {
        ExpectDecision(DecideFor(c.names), c.expected, Joined(c.names));
    }
}

// An archive written out byte by byte: the root holding one directory with two empty
// files.
void WriteFolderArchive(const fs::path& host, const std::string& folderName,
                        const std::vector<std::string>& files) {
    using namespace archive_test;
    Bytes bytes(512, 'h');
    Append(bytes, SignatureBytes());
    const auto count = static_cast<std::uint32_t>(files.size());
    const std::uint32_t end = 79 + 79 + 79 * count;
    Append(bytes, Record("", 79, 79, 0, 0, 0x8001));
    Append(bytes,
           Record(folderName, 158, 79 * count, 0, 0, static_cast<std::uint16_t>(0x8000 | count)));
    for (const auto& name : files) {
        Append(bytes, Record(name, end, 0, 0, 0, 0));
    }
    archive_test::WriteFile(host, bytes);
}

TEST(DetectMode, ExaminesAnOnlyFolderNamedKaldoInsteadOfTheRoot) {
    TTempFolder folder;
    const fs::path host = folder / "host";
    const std::vector<std::string> pair{"180601a_rs4.hex", "261215a_ZUT.exe"};

    WriteFolderArchive(host, "KALDO", pair);
    CKaldo archive;
    ExpectDecision(DetectMode(host, archive), {1, "180601a_rs4.hex", "261215a", false}, "KALDO");
    // The firmware is found in the folder when the root does not hold it.
    EXPECT_TRUE(ExportIncludedFirmware(archive, "180601a_rs4.hex").has_value());

    for (const char* other : {"kaldo", "KALDO2", "OTHER"}) {
        WriteFolderArchive(host, other, pair);
        CKaldo examined;
        ExpectDecision(DetectMode(host, examined), {0, "", "", true}, other);
    }
}

TEST(IncludedFirmware, ReadsTheEntryFromTheArchiveInMemory) {
    TTempFolder folder;
    const fs::path host = folder / "host";
    const std::string sample = ReadFile(Samples + "/261201A_dci2_5.hex");
    WriteFile(folder / "180601a_rs4.hex", sample + sample); // a second end record is ignored
    WriteFile(host, "host");
    CKaldo writer;
    ASSERT_EQ(writer.Open(host, true), 2);
    ASSERT_EQ(writer.ImportFile("\\", folder / "180601a_rs4.hex", "180601a_rs4.hex", std::nullopt,
                                false, sample.size() * 2),
              0);
    ASSERT_EQ(writer.Save(), 0);

    CKaldo archive;
    ASSERT_EQ(archive.Open(host, false), 0);
    THexFile fromArchive(0x20000);
    ASSERT_TRUE(LoadIncludedFirmware(fromArchive, archive, "180601a_rs4.hex"))
        << fromArchive.Message();
    THexFile fromFile(0x20000);
    ASSERT_EQ(LoadHex(fromFile, Samples + "/261201A_dci2_5.hex"), 0);
    EXPECT_EQ(fromArchive.Bytes, fromFile.Bytes);
    EXPECT_EQ(fromArchive.UsedPages, fromFile.UsedPages);

    THexFile missing(0x20000);
    EXPECT_FALSE(LoadIncludedFirmware(missing, archive, "180601a_rs5.hex"));
    EXPECT_EQ(missing.Message(), "LoadHex: Not enought memory !");
}

// An updater as the builder makes it, for the damage below.
class DamagedUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(folder_ / "261215a_tarnwick", std::string(3000, 'h'));
        WriteFile(folder_ / "180601a_rs4.hex", ReadFile(Samples + "/261201A_dci2_5.hex"));
        UpdaterRequest request;
        request.Executable = folder_ / "261215a_tarnwick";
        request.BuildMark = "261215a";
        request.Firmware = folder_ / "180601a_rs4.hex";
        ASSERT_TRUE(CreateUpdater(request).Created);
        good_ = ReadFile(folder_ / "180601a_rs4_uploader.exe");
        CKaldo archive;
        ASSERT_EQ(archive.Open(folder_ / "180601a_rs4_uploader.exe", true), 0);
        ASSERT_EQ(archive.BaseOffset(), 3072);
        const auto& firmware = archive.Root().Children.at(0);
        dataFrom_ = 3072 + 32 + firmware.Offset;
        dataTo_ = dataFrom_ + firmware.PackedSize;
        ASSERT_EQ(dataTo_, good_.size());
    }

    AppModeDecision Decide(const std::string& bytes) {
        WriteFile(folder_ / "damaged", bytes);
        CKaldo archive;
        return DetectMode(folder_ / "damaged", archive);
    }

    TTempFolder folder_;
    std::string good_;
    std::size_t dataFrom_ = 0;
    std::size_t dataTo_ = 0;
};

TEST_F(DamagedUpdater, EveryCutThatLeavesTheSignatureIsCorrupted) {
    ExpectDecision(Decide(good_), {1, "180601a_rs4.hex", "261215a", false}, "whole");
    for (std::size_t length = 3072 + 32; length < good_.size(); ++length) {
        const AppModeDecision d = Decide(good_.substr(0, length));
        ASSERT_TRUE(d.Corrupted) << "cut at " << length;
        ASSERT_EQ(d.AppMode, 0) << "cut at " << length;
    }
    // Without a whole signature there is no archive: a plain tool.
    ExpectDecision(Decide(good_.substr(0, 3072 + 31)), {0, "", "", false}, "signature cut");
    ExpectDecision(Decide(good_.substr(0, 3000)), {0, "", "", false}, "host only");
}

TEST_F(DamagedUpdater, ABitFlipInTheFirmwareDataNeverStartsWithOtherFirmware) {
    const std::string sample = ReadFile(Samples + "/261201A_dci2_5.hex");
    std::size_t refused = 0;
    for (std::size_t at = dataFrom_; at < dataTo_; ++at) {
        std::string bytes = good_;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (at % 8)));
        WriteFile(folder_ / "damaged", bytes);
        CKaldo archive;
        const AppModeDecision d = DetectMode(folder_ / "damaged", archive);
        if (d.Corrupted) {
            ++refused;
            continue;
        }
        // Only the unused bits that pad the last byte of the compressed stream may flip
        // unnoticed: the firmware must then be exactly the original.
        ASSERT_EQ(d.AppMode, kAppModeUpdater) << "flip at " << at;
        const auto firmware = ExportIncludedFirmware(archive, d.IncludedFirmwareName);
        ASSERT_TRUE(firmware.has_value()) << "flip at " << at;
        ASSERT_EQ(std::string(firmware->begin(), firmware->end()), sample) << "flip at " << at;
    }
    EXPECT_GE(refused + 1, dataTo_ - dataFrom_);
}

TEST_F(DamagedUpdater, AFlipInTheSignatureLeavesAPlainToolAndOneInANameRefusesToStart) {
    std::string signature = good_;
    signature[3072 + 20] = static_cast<char>(signature[3072 + 20] ^ 0x01);
    ExpectDecision(Decide(signature), {0, "", "", false}, "signature");

    // Character 7 of the firmware entry's name: "a" becomes "A".
    std::string name = good_;
    name[3072 + 32 + 79 + 6] = static_cast<char>(name[3072 + 32 + 79 + 6] ^ 0x20);
    ExpectDecision(Decide(name), {0, "", "261215a", true}, "name");
}

// The address space this process has mapped now (VmSize), in bytes.
rlim_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// The start-up's reading of the executable in a process that may map 32 MB more than it
// has: exit code 0 when it found the archive corrupted and the firmware unreadable.
[[noreturn]] void StartWithLittleMemory(const fs::path& executable) {
    const rlimit limit{MappedBytes() + (32U << 20U), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::_Exit(2);
    }
    CKaldo archive;
    const AppModeDecision d = DetectMode(executable, archive);
    THexFile image(0x20000);
    const bool loadRefused = !LoadIncludedFirmware(image, archive, "180601a_rs4.hex");
    std::_Exit(d.Corrupted && d.AppMode == kAppModeNormal && loadRefused ? 0 : 1);
}

// An updater as CKaldo writes it whose firmware entry's Size field was then raised as far
// as deflate's 1032:1 limit would let a size pass for real: about 60 MB claimed by a
// stream of about 60 KB.
TEST(HostileUpdater, AStartAllocatesWhatTheStreamYieldsNotWhatItsSizeClaims) {
    TTempFolder folder;
    const fs::path host = folder / "host";
    WriteFile(host, std::string(1000, 'h'));
    std::mt19937 rng(7);
    std::string text(120'000, '0');
    for (char& c : text) {
        c = "0123456789ABCDEF"[rng() % 16];
    }
    WriteFile(folder / "180601a_rs4.hex", text);
    CKaldo writer;
    ASSERT_EQ(writer.Open(host, true), 2);
    ASSERT_EQ(writer.ImportFile("\\", folder / "180601a_rs4.hex", "180601a_rs4.hex", std::nullopt,
                                false, text.size()),
              0);
    ASSERT_EQ(writer.AddEmptyFile("\\", "261215a_ZUT.exe"), 0);
    ASSERT_EQ(writer.Save(), 0);
    const std::uint32_t packed = writer.Root().Children.at(0).PackedSize;
    ASSERT_GT(packed, 50'000U);
    const std::uint32_t claimed = 1032 * packed;
    ASSERT_GT(claimed, 48U << 20U);
    std::string bytes = ReadFile(host);
    // Size of the root's first child: signature 32, root entry 79, then 57 bytes in.
    const std::size_t sizeField = 1024 + 32 + 79 + 57;
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(sizeField + i) = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    }
    WriteFile(host, bytes);

    // The start runs in a child whose address space may grow by 32 MB at most: running
    // out would end it by an uncaught std::bad_alloc (or the sanitizer's out-of-memory
    // report), never with the exit code that reports the corrupted archive.
    EXPECT_EXIT(StartWithLittleMemory(host), ::testing::ExitedWithCode(0), "");
}

TEST(DetectModeTexts, CaptionsAndSettingsFollowTheMode) {
    AppModeDecision updater{kAppModeUpdater, "180601a_rs4.hex", "261215a", false};
    EXPECT_EQ(ModeCaption(updater),
              "Tarnwick 2.1      /build:261215a/      (included: 180601a_rs4.hex)");
    AppModeDecision tester{kAppModeFuseTester, "", "", false};
    EXPECT_EQ(ModeCaption(tester), "Tarnwick FUSE TESTER       /build:/");
    EXPECT_EQ(ModeCaption(AppModeDecision{}), "");
    EXPECT_EQ(SettingsFileFor(kAppModeNormal).filename(), "Tarnwick_v2.1.ini");
    EXPECT_EQ(SettingsFileFor(kAppModeUpdater).filename(), "Tarnwick_v2.1_included.ini");
    EXPECT_EQ(SettingsFileFor(kAppModeFuseTester).filename(), "Tarnwick_v2.1_included.ini");
}

} // namespace
