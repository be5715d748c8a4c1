#include "tests/support/minisign_keys.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnwick::test::Cli;
using tarnwick::test::FolderNames;
using tarnwick::test::ReadFile;
using tarnwick::test::RunProgram;
using tarnwick::test::TTempFolder;
using tarnwick::test::WriteFile;

const std::string Program = TARNWICK_CLI_PROGRAM;
const std::string Samples = TARNWICK_SAMPLES_DIR;
const std::string Probe = TARNWICK_UPDATER_PROBE;

// A folder with a build-marked host (a copy of a program that reports the mode it finds
// in itself) and the sample firmware under an accepted name.
class CliBuildUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(Probe, host_);
        fs::copy_file(Samples + "/261201A_dci2_5.hex", firmware_);
    }

    TTempFolder folder_;
    fs::path host_ = folder_ / "261215a_tarnwick";
    fs::path firmware_ = folder_ / "180601a_rs4.hex";
    fs::path output_ = folder_ / "180601a_rs4_uploader.exe";
};

TEST_F(CliBuildUpdater, BuildsAnUpdaterThatStartsInUpdaterMode) {
    const auto run = Cli({"build-updater", firmware_.string(), "--host", host_.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, output_.string() + "\n");
    EXPECT_EQ(run.err,
              "UPLOADER succesfully created\naccepted: 0x1041(RS-4 Road) 0x1041(RS-4 Road) \n");
    const auto updater = RunProgram({output_.string()});
    EXPECT_EQ(updater.out.substr(0, updater.out.find(" settings")),
              "mode=1 name=180601a_rs4.hex build=261215a");
}

TEST_F(CliBuildUpdater, ChecksPrintTheirTextsAndExitWithOne) {
    fs::copy_file(Probe, folder_ / "tarnwick");
    fs::copy_file(firmware_, folder_ / "18060a_rs4.hex");
    const std::string dir = folder_.Path().string() + "/";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir + "18060a_rs4.hex", "--host", host_.string()},
         "Hex name missing version mark - yymmddx-\n18060a_rs4.hex\n"},
        {{firmware_.string(), "--host", dir + "tarnwick"},
         "Exe name missing version mark - yymmddx\n" + dir + "tarnwick\n"},
        {{firmware_.string(), "--host", host_.string(), "--output", dir + "no/x.exe"},
         "Output file can't be open ! \n" + dir + "no/x.exe\n"},
    };
    const auto before = FolderNames(folder_.Path());
    for (const auto& c : cases) {
        std::vector<std::string> args{"build-updater"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = Cli(args);
        EXPECT_EQ(run.exitStatus, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(FolderNames(folder_.Path()), before) << c.err;
    }
}

// An updater carries its firmware to where nothing checks it again: with signatures
// required, only a firmware with a valid signature of a trusted key goes into one.
TEST_F(CliBuildUpdater, RequiredSignaturesBuildOnlyFromASignedFirmware) {
    const auto key = tarnwick::test::MakeMinisignKey(folder_.Path(), "release");
    const auto other = tarnwick::test::MakeMinisignKey(folder_.Path(), "other");
    const std::vector<std::string> args = {
        "build-updater",     firmware_.string(),   "--host", host_.string(), "--trusted-key",
        key.Public.string(), "--require-signature"};
    const auto before = FolderNames(folder_.Path());
    const auto unsignedRun = Cli(args);
    EXPECT_EQ(unsignedRun.exitStatus, 1);
    EXPECT_EQ(unsignedRun.err,
              "Firmware not signed (no signature file)\n" + firmware_.string() + ".minisig\n");
    EXPECT_EQ(FolderNames(folder_.Path()), before);

    tarnwick::test::SignWithMinisign(other, firmware_, "release by another");
    const auto otherRun = Cli(args);
    EXPECT_EQ(otherRun.exitStatus, 1);
    EXPECT_EQ(otherRun.err, "Firmware signed by a key that is not trusted\nkey " +
                                tarnwick::test::MinisignKeyIdOf(other) + "\n");
    EXPECT_FALSE(fs::exists(output_));

    tarnwick::test::SignWithMinisign(key, firmware_, "release 180601a");
    const auto signedRun = Cli(args);
    ASSERT_EQ(signedRun.exitStatus, 0) << signedRun.err;
    EXPECT_TRUE(fs::exists(output_));
}

TEST_F(CliBuildUpdater, CommandLinesThatCannotBeUsedExitWithTwo) {
    const std::string host = host_.string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"build-updater", "--host", host},
             {"build-updater", "--fuse-tester", "--host", host},
             {"build-updater", firmware_.string(), "--fuse-tester", "--output", "x.exe", "--host",
              host},
         }) {
        EXPECT_EQ(Cli(args).exitStatus, 2) << args.back();
    }
}

TEST_F(CliBuildUpdater, MakesAFuseTester) {
    const fs::path tester = folder_ / "station_fuse_tester.exe";
    const auto run = Cli(
        {"build-updater", "--fuse-tester", "--output", tester.string(), "--host", host_.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "FUSE TESTER succesfully created\n");
    EXPECT_EQ(RunProgram({tester.string()}).out,
              "mode=2 name= build=261215a settings=Tarnwick_v2.1_included.ini\n");
}

// The window is found beside the terminal program: a copy of the CLI in a folder of its
// own, with the window as "tarnwick" (a link to the build-marked file) or only as the
// build-marked file.
TEST_F(CliBuildUpdater, TakesTheWindowBesideTheProgramAsHost) {
    const fs::path bin = folder_ / "bin";
    fs::create_directory(bin);
    fs::copy_file(Program, bin / "tarnwick-cli");
    const std::string cli = (bin / "tarnwick-cli").string();

    const auto none = RunProgram({cli, "build-updater", firmware_.string()});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("name one with --host"), std::string::npos) << none.err;

    fs::copy_file(Probe, bin / "261216b_tarnwick");
    const auto marked = RunProgram({cli, "build-updater", firmware_.string()});
    ASSERT_EQ(marked.exitStatus, 0) << marked.err;
    EXPECT_NE(RunProgram({output_.string()}).out.find("mode=1 name=180601a_rs4.hex build=261216b "),
              std::string::npos);

    fs::copy_file(Probe, bin / "261217c_tarnwick");
    fs::create_symlink("261217c_tarnwick", bin / "tarnwick");
    const auto linked = RunProgram({cli, "build-updater", firmware_.string()});
    ASSERT_EQ(linked.exitStatus, 0) << linked.err;
    EXPECT_NE(RunProgram({output_.string()}).out.find("build=261217c "), std::string::npos);
}

// A file system that takes no more bytes (a file size limit stands in for a full disk):
// no half-written updater is left, under the output's name or any other.
TEST_F(CliBuildUpdater, AnOutputThatCannotBeWrittenLeavesNothing) {
    // A host 10 bytes short of 100 KiB: a limit of 100 KiB takes it but not its archive.
    const std::uintmax_t hostKiB = 100;
    fs::remove(host_);
    WriteFile(host_, std::string(hostKiB * 1024 - 10, 'h'));
    WriteFile(output_, "the earlier updater");
    const auto before = FolderNames(folder_.Path());
    const struct {
        std::uintmax_t limitKiB;
        std::string err;
    } cases[] = {
        // The copy of the host does not fit.
        {hostKiB / 2, "EXE store error\n"},
        // The host fits, its archive does not.
        {hostKiB,
         "UPLOADER wasn't succesfully created !!!\nno archive could be read back from the new "
         "file\n"},
    };
    for (const auto& c : cases) {
        const auto run = RunProgram(
            {"bash", "-c",
             "trap '' XFSZ; ulimit -f " + std::to_string(c.limitKiB) + "; exec \"$@\"", "bash",
             Program, "build-updater", firmware_.string(), "--host", host_.string()});
        EXPECT_EQ(run.exitStatus, 1) << c.limitKiB;
        EXPECT_EQ(run.err, c.err) << c.limitKiB;
        EXPECT_EQ(FolderNames(folder_.Path()), before) << c.limitKiB;
        EXPECT_EQ(ReadFile(output_), "the earlier updater") << c.limitKiB;
    }
}

} // namespace
