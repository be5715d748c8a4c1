#include "front/startup/updater_builder.h"

#include "archive/file_time.h"
#include "archive/kaldo.h"
#include "front/firmware/included_firmware.h"
#include "front/firmware/sha256.h"
#include "front/startup/app_mode.h"
#include "front/startup/program_version.h"
#include "hexfile/hex.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::test::ReadFile;
using tarnwick::test::TTempFolder;
using tarnwick::test::WriteFile;

// Both paths are macros that the build has to define: the folder with the sample firmware and the
// probe executable that UpdaterRun copies.
const std::string Samples = TARNWICK_SAMPLES_DIR;
const std::string Probe = TARNWICK_UPDATER_PROBE;

// A fixed seed makes mt19937 deliver the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

std::string Sample() {
    return ReadFile(Samples + "/261201A_dci2_5.hex");
}

// A folder with a host executable (random bytes of an odd length) named with a build
// mark, and the sample firmware under a name that the updater keys accept.
class UpdaterBuild : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(host_, hostBytes_);
        WriteFile(firmware_, Sample());
    }

    // Output is left unset, so CreateUpdater derives it from the firmware path: 180601a_rs4.hex
    // becomes 180601a_rs4_uploader.exe in the same folder.
    UpdaterRequest Request() const {
        UpdaterRequest request;
        request.Executable = host_;
        request.BuildMark = BuildMarkOfExecutable(host_);
        request.Firmware = firmware_;
        return request;
    }

    // Names in the folder other than the host and the firmware: what a build left.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.Path())) {
            const auto name = entry.path().filename().string();
            if (entry.path() != host_ && entry.path() != firmware_) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Must stay the first member: members are initialised in declaration order, and host_ and
    // firmware_ are built from it.
    TTempFolder folder_;
    fs::path host_ = folder_ / "261215a_tarnwick";
    fs::path firmware_ = folder_ / "180601a_rs4.hex";
    std::string hostBytes_ = RandomBytes(70001, 5);
};

// The seventh character may run from '@' (0x40) to 'z' (0x7A); '?' (0x3F) and '{' (0x7B) are the
// neighbours just outside. The underscore has to follow directly, so "180601a" alone fails while
// "180601a_" is already enough.
TEST(UpdaterVersionMark, SixDigitsACharacterFromTheAtSignToZAndAnUnderscore) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"180601a_rs4.hex", true},
        {"180601@_rs4.hex", true},
        {"180601z_rs4.hex", true},
        {"180601A_rs4.hex", true},
        {"180601a_", true},
        {"18060a_rs4.hex", false},
        {"180601ab_rs4.hex", false},
        {"1806011_rs4.hex", false},
        {"180601?_rs4.hex", false},
        {"180601{_rs4.hex", false},
        {"180601a", false},
        {"x80601a_rs4.hex", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasUpdaterVersionMark(c.name), c.accepted) << c.name;
    }
}

// The searches run in a fixed order: "_HW1.mot", then "_HW2.mot", then ".hex", then ".mot". That
// is why the name with both box suffixes becomes an Al_box one although HW2 stands earlier in it,
// and why x.mot.hex keeps its ".mot". The path is cut where the match begins and the rest is
// dropped; without a match the ending is added to the whole path.
TEST(UpdaterOutputPath, FollowsTheBoxSuffixesThenTheFirstExtension) {
    const struct {
        const char* firmware;
        const char* output;
    } cases[] = {
        {"/fw/180601a_shx4_HW1.mot", "/fw/180601a_shx4_Al_box_uploader.exe"},
        {"/fw/180601a_shx4_HW2.mot", "/fw/180601a_shx4_plastic_box_uploader.exe"},
        {"/fw/180601a_rs4.hex", "/fw/180601a_rs4_uploader.exe"},
        {"/fw/180601a_shx4.mot", "/fw/180601a_shx4_uploader.exe"},
        {"/fw/180601a_rs4", "/fw/180601a_rs4_uploader.exe"},
        // Case-sensitive, and the first occurrence wins even inside a folder name.
        {"/fw/180601a_rs4.HEX", "/fw/180601a_rs4.HEX_uploader.exe"},
        {"/fw/old.hex/180601a_rs4.hex", "/fw/old_uploader.exe"},
        {"/fw/a_HW2.mot/180601a_x_HW1.mot", "/fw/a_HW2.mot/180601a_x_Al_box_uploader.exe"},
        {"/fw/180601a_x.mot.hex", "/fw/180601a_x.mot_uploader.exe"},
        {"/fw/180601a_x_hw1.mot", "/fw/180601a_x_hw1_uploader.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdaterOutputPath(c.firmware), c.output) << c.firmware;
    }
}

// Each entry ends with a space, the last one included, and an empty string means that no key
// accepts the name.
TEST(UpdaterAcceptedKeys, ListsEveryKeyOfTheListThatAcceptsTheNameWithoutCustomerSuffix) {
    // 0x1041 stands twice in the updater key list; KRT-50 serves two keys.
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_rs4.hex"), "0x1041(RS-4 Road) 0x1041(RS-4 Road) ");
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_krt-50.hex"), "0x1020(KRT-50) 0x1021(KRT-50) ");
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_dci2.mot"), "0x1010(DCI-2 Twin) ");
    // The customer suffix _3 is enough to turn a name with two matching entries into one with
    // none.
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_rs4_3.hex"), "");
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_bootloader_rs4.hex"),
              "0x1041(RS-4 Road) 0x1041(RS-4 Road) ");
    // Here the version mark is absent. With the mark in front, as in the case before, the same
    // name is accepted.
    EXPECT_EQ(AcceptedKeyList("/fw/bootloader_rs4.hex"), "");
    EXPECT_EQ(AcceptedKeyList("/fw/180601a_rs5.hex"), "");
}

// The rule is looser than the one for firmware names: a digit in seventh place passes here
// ("2612151"), while "1806011_rs4.hex" is refused. Just the last path component counts, so a mark
// in a folder name gives an empty result.
TEST(UpdaterBuildMark, ComesFromTheExecutablesOwnFileName) {
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/261215a_tarnwick"), "261215a");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/2612151_tarnwick"), "2612151");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/261215@_x"), "261215@");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/tarnwick"), "");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/26121a_tarnwick"), "");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/t/261215ab_tarnwick"), "");
    EXPECT_EQ(BuildMarkOfExecutable("/opt/261215a_t/tarnwick"), "");
}

TEST_F(UpdaterBuild, CopiesTheHostAndAppendsTheFirmwareThenTheBuildEntry) {
    // A fixed time in the past, set before the build, so that an entry stamped with the time of
    // the build would fail the comparison further down.
    const timespec firmwareTime{1'528'000'000, 123'456'700};
    const std::array<timespec, 2> times{firmwareTime, firmwareTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, firmware_.c_str(), times.data(), 0), 0);

    // These two readings enclose the build; the time of the build entry has to lie between them.
    const std::uint64_t before = FileTimeNow();
    const UpdaterResult result = CreateUpdater(Request());
    const std::uint64_t after = FileTimeNow();

    ASSERT_EQ(result.ErrorText, "");
    EXPECT_TRUE(result.Created) << result.Detail;
    EXPECT_EQ(result.StatusText, "UPLOADER succesfully created");
    EXPECT_EQ(result.AcceptedList, "0x1041(RS-4 Road) 0x1041(RS-4 Road) ");
    const fs::path output = folder_ / "180601a_rs4_uploader.exe";
    EXPECT_EQ(result.OutputPath, output);

    const std::string produced = ReadFile(output);
    ASSERT_GT(produced.size(), hostBytes_.size());
    EXPECT_EQ(produced.substr(0, hostBytes_.size()), hostBytes_);
    // 70001 bytes of host: zero bytes up to 70144, where the archive begins.
    EXPECT_EQ(produced.substr(70001, 143), std::string(143, '\0'));

    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // The product is meant to be started directly, so its owner must have the execute bit.
    EXPECT_NE(st.st_mode & S_IXUSR, 0U);

    CKaldo archive;
    ASSERT_EQ(archive.Open(output, false), 0);
    EXPECT_EQ(archive.BaseOffset(), 70144);
    const auto& entries = archive.Root().Children;
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].NameText(), "180601a_rs4.hex");
    EXPECT_EQ(entries[0].Size, Sample().size());
    // The firmware is stored packed: its data takes some space, but less than the original text.
    EXPECT_GT(entries[0].PackedSize, 0U);
    EXPECT_LT(entries[0].PackedSize, entries[0].Size);
    EXPECT_EQ(entries[0].Time, FileTimeFromTimespec(firmwareTime));
    EXPECT_EQ(entries[1].NameText(), "261215a_ZUT.exe");
    // The build entry has no content; its name and its time are all it carries.
    EXPECT_EQ(entries[1].Size, 0U);
    EXPECT_GE(entries[1].Time, before);
    EXPECT_LE(entries[1].Time, after);
    EXPECT_TRUE(Leftovers() == std::vector<std::string>{"180601a_rs4_uploader.exe"});
}

TEST_F(UpdaterBuild, BuildingTwiceReplacesTheFirstUpdaterCompletely) {
    // A long first firmware (a comment line the loader skips), then a short one of the
    // same name.
    const std::string sample = Sample();
    // Random letters pack far worse than a run of equal ones, so the first updater is clearly
    // longer than the second even after packing.
    std::mt19937 rng(3);
    std::string comment(3000, 'a');
    for (char& c : comment) {
        c = static_cast<char>('a' + rng() % 26);
    }
    WriteFile(firmware_, comment + "\n" + sample);
    ASSERT_TRUE(CreateUpdater(Request()).Created);
    // Read now, because the second build writes to the same path.
    const auto firstSize = fs::file_size(folder_ / "180601a_rs4_uploader.exe");

    WriteFile(firmware_, sample);
    const UpdaterResult second = CreateUpdater(Request());
    ASSERT_TRUE(second.Created) << second.ErrorText << second.Detail;
    const fs::path output = folder_ / "180601a_rs4_uploader.exe";
    // If the second build had merely written over the start of the first file, the old tail would
    // remain and the size would not shrink.
    EXPECT_LT(fs::file_size(output), firstSize);

    CKaldo archive;
    // DetectMode fills the archive object passed to it, and the export below reads from that same
    // object, so the order of the two calls matters.
    const AppModeDecision decision = DetectMode(output, archive);
    EXPECT_EQ(decision.AppMode, kAppModeUpdater);
    const auto included = ExportIncludedFirmware(archive, decision.IncludedFirmwareName);
    ASSERT_TRUE(included.has_value());
    EXPECT_EQ(std::string(included->begin(), included->end()), sample);
    // Nothing after the archive: the file ends with the last stored byte.
    EXPECT_EQ(fs::file_size(output),
              70144U + 32U + 79U * 3U + archive.Root().Children[0].PackedSize);
    EXPECT_EQ(Leftovers().size(), 1U);
}

TEST_F(UpdaterBuild, AnUpdaterAsHostPassesOnItsProgramButNotItsEntries) {
    ASSERT_TRUE(CreateUpdater(Request()).Created);
    const fs::path updaterHost = folder_ / "261216b_tarnwick";
    // The renamed updater becomes the host of the next build: the probe bytes, padding and an
    // archive of its own, under a file name with a different mark.
    fs::rename(folder_ / "180601a_rs4_uploader.exe", updaterHost);
    const fs::path other = folder_ / "180601a_dci2.hex";
    WriteFile(other, Sample());

    UpdaterRequest request = Request();
    request.Executable = updaterHost;
    request.BuildMark = "261216b";
    request.Firmware = other;
    const UpdaterResult result = CreateUpdater(request);
    ASSERT_TRUE(result.Created) << result.ErrorText << result.Detail;
    const std::string produced = ReadFile(folder_ / "180601a_dci2_uploader.exe");
    // The program part survives two builds unchanged.
    EXPECT_EQ(produced.substr(0, hostBytes_.size()), hostBytes_);
    CKaldo archive;
    ASSERT_EQ(archive.Open(folder_ / "180601a_dci2_uploader.exe", true), 0);
    // The same offset as for a plain host: the old archive was left out. Had it been copied along,
    // the new one would begin further back.
    EXPECT_EQ(archive.BaseOffset(), 70144);
    ASSERT_EQ(archive.Root().Children.size(), 2U);
    EXPECT_EQ(archive.Root().Children[0].NameText(), "180601a_dci2.hex");
    // The mark comes from the request for this build; the old entry with 261215a is gone, as the
    // count of two shows.
    EXPECT_EQ(archive.Root().Children[1].NameText(), "261216b_ZUT.exe");
}

TEST_F(UpdaterBuild, ChecksStopWithTheirTextsAndLeaveNoOutput) {
    WriteFile(folder_ / "18060a_rs4.hex", Sample());
    WriteFile(folder_ / "180601a_rs5.hex", Sample());
    WriteFile(folder_ / "tarnwick", hostBytes_);
    fs::create_directory(folder_ / "180601a_dci2_uploader.exe");
    fs::create_directory(folder_ / "261215c_tarnwick");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.exe").c_str(), 0600), 0);
    WriteFile(folder_ / "180601a_dci1.hex", ":10000000FFFFFFFF\n:00000001FF\n");
    WriteFile(folder_ / "180601a_dci1s.hex", Sample().replace(41, 2, "E7"));

    const std::string dir = folder_.Path().string() + "/";
    const struct {
        const char* what;
        std::string firmware;
        std::string host;
        std::string output; // empty: the default
        std::string text;
    } cases[] = {
        {"five digits", dir + "18060a_rs4.hex", host_, "",
         "Hex name missing version mark - yymmddx-\n18060a_rs4.hex"},
        {"no key accepts the name", dir + "180601a_rs5.hex", host_, "",
         "Hex name not accepted\n180601a_rs5.hex"},
        {"names come before files", dir + "18060a_missing.hex", dir + "missing", "",
         "Hex name missing version mark - yymmddx-\n18060a_missing.hex"},
        {"host without mark", firmware_, dir + "tarnwick", "",
         "Exe name missing version mark - yymmddx\n" + dir + "tarnwick"},
        {"host missing", firmware_, dir + "261215b_tarnwick", "",
         "Exe file can't be open ! \n" + dir + "261215b_tarnwick"},
        {"host is a folder", firmware_, dir + "261215c_tarnwick", "",
         "Exe file can't be open ! \n" + dir + "261215c_tarnwick"},
        {"firmware missing", dir + "180601a_rs4.mot", host_, "",
         "Hex file can't be open ! \n" + dir + "180601a_rs4.mot"},
        {"output folder missing", firmware_, host_, dir + "no/such/x.exe",
         "Output file can't be open ! \n" + dir + "no/such/x.exe"},
        {"output is a folder", firmware_, host_, dir + "180601a_dci2_uploader.exe",
         "Output file can't be open ! \n" + dir + "180601a_dci2_uploader.exe"},
        {"output is a pipe", firmware_, host_, dir + "pipe.exe",
         "Output file can't be open ! \n" + dir + "pipe.exe"},
        {"firmware the loader rejects", dir + "180601a_dci1.hex", host_, "",
         "HEX load error\nLoadHex: Error in file (line:1, char:18) !"},
        {"firmware with a checksum error", dir + "180601a_dci1s.hex", host_, "",
         "HEX load error\nLoadHex: Checksum error (line:1) !"},
    };
    const auto before = Leftovers();
    for (const auto& c : cases) {
        UpdaterRequest request;
        request.Executable = c.host;
        request.BuildMark = BuildMarkOfExecutable(c.host);
        request.Firmware = c.firmware;
        if (!c.output.empty()) {
            request.Output = c.output;
        }
        const UpdaterResult result = CreateUpdater(request);
        EXPECT_EQ(result.ErrorText, c.text) << c.what;
        EXPECT_FALSE(result.Created) << c.what;
        EXPECT_EQ(result.StatusText, "") << c.what;
        EXPECT_EQ(Leftovers(), before) << c.what;
    }
}

TEST_F(UpdaterBuild, AFirmwareTheLoaderRejectsLeavesAnEarlierUpdaterAlone) {
    ASSERT_TRUE(CreateUpdater(Request()).Created);
    const fs::path output = folder_ / "180601a_rs4_uploader.exe";
    const std::string good = ReadFile(output);

    // Four whole records and no end record.
    const std::string sample = Sample();
    // Each pass moves cut to just after the next newline, so after four passes it is the length of
    // the first four lines.
    std::size_t cut = 0;
    for (int line = 0; line < 4; ++line) {
        cut = sample.find('\n', cut) + 1;
    }
    WriteFile(firmware_, sample.substr(0, cut));
    const UpdaterResult result = CreateUpdater(Request());
    EXPECT_EQ(result.ErrorText, "HEX load error\nLoadHex: Unexpected end of file !");
    // The old updater is still there byte for byte, so the firmware has to be loaded and judged
    // before the output path is touched.
    EXPECT_EQ(ReadFile(output), good);
    EXPECT_EQ(Leftovers().size(), 1U);
}

// These inputs pass the checks, and the finished file is then found unable to start. In the second
// case "180601a_rs4_" has 12 characters and the 40 letters fill the name up to 52, so precisely
// the extension is lost.
TEST_F(UpdaterBuild, AnUpdaterThatWouldNotStartIsNotPassedOffAsCreated) {
    const std::string sample = Sample();
    const struct {
        const char* what;
        std::string name;
        std::string content;
    } cases[] = {
        // The builder's mark test lets an upper-case letter through; the start-up does not.
        {"upper-case letter", "180601A_rs4.hex", sample},
        // Entry names keep 52 bytes, which cuts ".hex" off this one.
        {"name too long", "180601a_rs4_" + std::string(40, 'v') + ".hex", sample},
        // Read from disk the empty first line is skipped; read from the archive it ends
        // the text.
        {"empty first line", "180601a_rs4.hex", "\n" + sample},
    };
    for (const auto& c : cases) {
        const fs::path firmware = folder_ / c.name;
        WriteFile(firmware, c.content);
        UpdaterRequest request = Request();
        request.Firmware = firmware;
        const UpdaterResult result = CreateUpdater(request);
        // No check failed, so the reason is in Detail and not in ErrorText.
        EXPECT_EQ(result.ErrorText, "") << c.what;
        EXPECT_FALSE(result.Created) << c.what;
        EXPECT_EQ(result.StatusText, "UPLOADER wasn't succesfully created !!!") << c.what;
        EXPECT_NE(result.Detail, "") << c.what;
        EXPECT_EQ(result.AcceptedList, "") << c.what;
        // The unusable product must be deleted again, or someone could hand it on.
        EXPECT_FALSE(fs::exists(UpdaterOutputPath(firmware.string()))) << c.what;
        // Leftovers skips just host_ and firmware_, so a firmware under another name would be
        // counted as something the build left.
        fs::remove(firmware);
        EXPECT_TRUE(Leftovers().empty()) << c.what;
    }
}

TEST_F(UpdaterBuild, AFuseTesterCarriesTheMarkerAndTheBuildEntry) {
    UpdaterRequest request = Request();
    request.FuseTester = true;
    // Without a firmware path there is no name to derive the output from, so the test sets Output
    // itself.
    request.Firmware.clear();
    request.Output = folder_ / "fuse_tester.exe";
    const UpdaterResult result = CreateUpdater(request);
    ASSERT_TRUE(result.Created) << result.ErrorText << result.Detail;
    EXPECT_EQ(result.StatusText, "FUSE TESTER succesfully created");
    EXPECT_EQ(result.AcceptedList, "");

    CKaldo archive;
    const AppModeDecision decision = DetectMode(folder_ / "fuse_tester.exe", archive);
    EXPECT_EQ(decision.AppMode, kAppModeFuseTester);
    EXPECT_EQ(decision.BuildMark, "261215a");
    EXPECT_EQ(decision.IncludedFirmwareName, "");
    ASSERT_EQ(archive.Root().Children.size(), 2U);
    // The marker stands where an updater has its firmware, in front of the build entry.
    EXPECT_EQ(archive.Root().Children[0].NameText(), "test2.tst");
    EXPECT_EQ(archive.Root().Children[1].NameText(), "261215a_ZUT.exe");
}

// --version of the window: the plain program's mark from its name, an updater's and a fuse
// tester's from the build entry of their archive (their own names carry a firmware's mark
// or none).
TEST_F(UpdaterBuild, TheVersionOfACopyNamesTheBuildThatMadeIt) {
    EXPECT_EQ(VersionText("tarnwick", "0.1", WindowBuildMark(host_)),
              "tarnwick 0.1 (build 261215a)");
    ASSERT_TRUE(CreateUpdater(Request()).Created);
    // The file name begins with the firmware's mark 180601a, so the expected 261215a can't have
    // come from it.
    EXPECT_EQ(WindowBuildMark(folder_ / "180601a_rs4_uploader.exe"), "261215a");
    UpdaterRequest fuseTester = Request();
    fuseTester.FuseTester = true;
    fuseTester.Firmware.clear();
    fuseTester.Output = folder_ / "fuse_tester.exe";
    ASSERT_TRUE(CreateUpdater(fuseTester).Created);
    EXPECT_EQ(WindowBuildMark(folder_ / "fuse_tester.exe"), "261215a");

    const fs::path unmarked = folder_ / "tarnwick";
    // A plain host without an archive and without a mark in its name: the result is empty, and
    // VersionText says so in words.
    fs::copy_file(host_, unmarked);
    EXPECT_EQ(WindowBuildMark(unmarked), "");
    EXPECT_EQ(VersionText("tarnwick", "0.1", WindowBuildMark(unmarked)),
              "tarnwick 0.1 (no build mark)");
}

// The produced files run: copies of a small program that decides its mode at start-up
// as the window does.
class UpdaterRun : public UpdaterBuild {
protected:
    void SetUp() override {
        // The base class SetUp is not called, because copy_file without options fails if the
        // target exists, and the base would already have written random bytes to host_.
        fs::copy_file(Probe, host_);
        // Reloaded from the probe so that sizes worked out from hostBytes_, such as the start of
        // the archive, fit the real host.
        hostBytes_ = ReadFile(host_);
        WriteFile(firmware_, Sample());
    }
};

// The digest covers the loaded image and not the hex text, so a match means that the started
// updater unpacked and parsed its firmware to the same bytes.
std::string SampleImageDigest() {
    THexFile image(THexFile::DefaultAddressLimit);
    EXPECT_EQ(LoadHex(image, Samples + "/261201A_dci2_5.hex"), 0);
    Sha256 digest;
    digest.Update(image.Bytes);
    return digest.FinishHex();
}

TEST_F(UpdaterRun, TheUpdaterStartsInItsModeAndReadsItsFirmwareFromItself) {
    const auto plain = test::RunProgram({host_.string()});
    EXPECT_EQ(plain.exitStatus, 0);
    // A plain program reports no build here even though its file name carries a mark, and it uses
    // another settings file than the two other modes.
    EXPECT_EQ(plain.out, "mode=0 name= build= settings=Tarnwick_v2.1.ini\n");

    UpdaterRequest request = Request();
    ASSERT_TRUE(CreateUpdater(request).Created);
    // Saved under another name: the build still comes from the archive's entry.
    const fs::path saved = folder_ / "copy_of_updater";
    fs::rename(folder_ / "180601a_rs4_uploader.exe", saved);
    const auto updater = test::RunProgram({saved.string()});
    EXPECT_EQ(updater.exitStatus, 0) << updater.err;
    EXPECT_EQ(updater.out, "mode=1 name=180601a_rs4.hex build=261215a "
                           "settings=Tarnwick_v2.1_included.ini\nfirmware=" +
                               SampleImageDigest() + "\n");

    // The firmware path is still set in this request, but the tester reports no firmware name:
    // FuseTester takes precedence over it.
    request.FuseTester = true;
    request.Output = folder_ / "fuse_tester.exe";
    ASSERT_TRUE(CreateUpdater(request).Created);
    const auto tester = test::RunProgram({(folder_ / "fuse_tester.exe").string()});
    EXPECT_EQ(tester.out, "mode=2 name= build=261215a settings=Tarnwick_v2.1_included.ini\n");
}

TEST_F(UpdaterRun, ADamagedUpdaterRefusesToStart) {
    ASSERT_TRUE(CreateUpdater(Request()).Created);
    const fs::path output = folder_ / "180601a_rs4_uploader.exe";
    const std::string good = ReadFile(output);
    fs::remove(output);
    // Rounds the host size up to a multiple of 256: 70001 would give 70256 / 256 = 274 in whole
    // numbers, times 256 = 70144.
    const std::size_t archiveAt = (hostBytes_.size() + 255) / 256 * 256;

    const fs::path damaged = folder_ / "damaged";
    // The data of the firmware entry ends the file, since the build entry has none, so a byte 20
    // places from the end lies inside the packed firmware. XOR with 0x10 flips a single bit there.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"last byte cut off", good.substr(0, good.size() - 1)},
        {"cut inside the entries", good.substr(0, archiveAt + 32 + 79 + 40)},
        {"bit flip in the firmware data",
         std::string(good).replace(good.size() - 20, 1, 1,
                                   static_cast<char>(good[good.size() - 20] ^ 0x10))},
    };
    for (const auto& c : cases) {
        WriteFile(damaged, c.bytes);
        // The file is written anew for each case and needs the execute bit before it can be run.
        fs::permissions(damaged, fs::perms::owner_all);
        const auto run = test::RunProgram({damaged.string()});
        // Refusing to start still ends with status 0, so a caller can tell it just by the message
        // on the error stream and the empty output.
        EXPECT_EQ(run.exitStatus, 0) << c.what;
        EXPECT_EQ(run.err, "Application is corrupted !!!\n") << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
}

} // namespace
