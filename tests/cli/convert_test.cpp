/*
 * Runs the convert command with real files and checks its exit status, both output streams and the
 * file it writes. The inputs are sample firmware in two formats and short hex texts written into a
 * temporary folder. The cases separate three outcomes: status 0 with normalised Intel HEX, status
 * 1 when a file cannot be read or created, and status 2 when the command line itself is wrong.
 * Records are compared as exact text, line ends and checksums included, so a change in how the
 * writer lays out its records shows up here.
 */
#include "hexfile/hex.h"

#include "tests/support/run_cli.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnwick::test::Cli;
using tarnwick::test::ReadFile;
using tarnwick::test::RunProgram;
using tarnwick::test::TTempFolder;
using tarnwick::test::WriteFile;

const std::string Samples = TARNWICK_SAMPLES_DIR;

// Counts the direct entries of a folder, without descending into subfolders, so that a stray
// temporary file shows up as one too many.
std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST(CliConvert, SampleFromHexAndFromSRecordsGivesTheSameFile) {
    TTempFolder folder;
    const auto fromHex =
        Cli({"convert", Samples + "/261201A_dci2_5.hex", (folder / "a.hex").string()});
    ASSERT_EQ(fromHex.exitStatus, 0) << fromHex.err;
    EXPECT_NE(fromHex.out.find("(Intel HEX)"), std::string::npos) << fromHex.out;
    EXPECT_EQ(fromHex.err, "");

    const auto fromMot =
        Cli({"convert", Samples + "/261201A_dci2_5.mot", (folder / "b.hex").string()});
    ASSERT_EQ(fromMot.exitStatus, 0) << fromMot.err;
    EXPECT_NE(fromMot.out.find("(Motorola S-record)"), std::string::npos) << fromMot.out;
    EXPECT_NE(fromMot.out.find("header: blink_m128.mot"), std::string::npos) << fromMot.out;

    const std::string written = ReadFile(folder / "a.hex");
    // The two formats must lead to byte-identical output, so nothing of the source format, such as
    // the S-record header, may reach the written file.
    EXPECT_EQ(written, ReadFile(folder / "b.hex"));
    // The first record has 15 characters and CR LF makes 17. It is an extended segment address
    // record (type 02) for segment 0; its bytes add up to 04, hence the checksum FC.
    EXPECT_EQ(written.substr(0, 17), ":020000020000FC\r\n");

    // srec_cat sees the same bytes in the sample and in what convert wrote.
    for (const auto& [file, out] : {std::pair{Samples + "/261201A_dci2_5.hex", "sample.bin"},
                                    std::pair{(folder / "a.hex").string(), "written.bin"}}) {
        // An independent tool turns both files into raw binary, so differences in record length or
        // order drop out and only addresses and data count. The srec_cat program must be installed
        // for this test to pass.
        const auto run =
            RunProgram({"srec_cat", file, "-intel", "-o", (folder / out).string(), "-binary"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    EXPECT_EQ(ReadFile(folder / "sample.bin"), ReadFile(folder / "written.bin"));
}

TEST(CliConvert, ToStandardOutput) {
    const auto run = Cli({"convert", Samples + "/261201A_dci2_5.mot", "-"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 17), ":020000020000FC\r\n");
    EXPECT_EQ(run.out.substr(run.out.size() - 13), ":00000001FF\r\n");
    // With "-" the hex text has standard output to itself; a summary mixed into it would spoil the
    // file for whatever reads the pipe.
    EXPECT_NE(run.err.find("read "), std::string::npos); // the summary goes to stderr
}

struct TFailureCase {
    const char* name;
    std::string input; // written to in.hex
    std::vector<std::string> options;
    std::string message;
};

TEST(CliConvert, FailedReadsLeaveTheOldOutput) {
    const TFailureCase cases[] = {
        {"checksum",
         ":03000000010203F7\n:0400100001010101E9\n:00000001FF\n",
         {},
         "LoadHex: Checksum error (line:2) !\n"},
        {"no end record", ":03000000010203F7\n", {}, "LoadHex: Unexpected end of file !\n"},
        {"empty", "", {}, "LoadHex: Unexpected end of file !\n"},
        {"only 0xFF", ":00000001FF\n", {}, "LoadHex: PageHex - Empty hex file !\n"},
        {"beyond --size",
         ":03001E00010203D9\n:00000001FF\n",
         {"--size", "32"},
         "LoadHex: Address space overflow (line:1) !\n"},
        {"beyond the image without --limit",
         ":02000004001FDB\n:0100000055AA\n:00000001FF\n",
         {"--limit", "0xFFFFFFFF"},
         "LoadHex: Address space overflow (line:2) !\n"},
    };
    TTempFolder folder;
    const auto out = folder / "out.hex";
    for (const auto& c : cases) {
        WriteFile(folder / "in.hex", c.input);
        // Both files are written anew for each case, so no case depends on what the one before it
        // left behind.
        WriteFile(out, "previous output\n");
        std::vector<std::string> args = {"convert", (folder / "in.hex").string(), out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = Cli(args);
        EXPECT_EQ(run.exitStatus, 1) << c.name;
        EXPECT_EQ(run.err, c.message) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(ReadFile(out), "previous output\n") << c.name;
        // Only in.hex and out.hex may be there; a third entry would be a leftover of the failed
        // conversion.
        EXPECT_EQ(EntriesIn(folder.Path()), 2U) << c.name;
    }
}

TEST(CliConvert, FileProblems) {
    TTempFolder folder;
    const auto missing =
        Cli({"convert", (folder / "missing.hex").string(), (folder / "out.hex").string()});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "LoadHex: Can't open file !\n");
    // A failed read must not leave an empty output behind either.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));

    const auto uncreatable = Cli(
        {"convert", Samples + "/261201A_dci2_5.hex", (folder / "no-folder" / "out.hex").string()});
    EXPECT_EQ(uncreatable.exitStatus, 1);
    EXPECT_EQ(uncreatable.err, "StoreHex: Can't create file !\n");
}

TEST(CliConvert, SizeAndLimit) {
    // Data at 0x1F0000 (extended linear base 0x001F): skipped below the default limit,
    // kept when the limit is lifted and the image is large enough.
    TTempFolder folder;
    WriteFile(folder / "in.hex",
              ":03000000010203F7\n:02000004001FDB\n:0100000055AA\n:00000001FF\n");
    const auto in = (folder / "in.hex").string();
    const auto skipped = Cli({"convert", in, "-"});
    ASSERT_EQ(skipped.exitStatus, 0) << skipped.err;
    EXPECT_EQ(skipped.out, ":020000020000FC\r\n:03000000010203F7\r\n:00000001FF\r\n");

    // Both options are needed: the limit, 0xFFFFFFFF in decimal, lets the high record through, and
    // the size of 0x200000 makes room for address 0x1F0000.
    const auto kept = Cli({"convert", in, "-", "--size", "0x200000", "--limit", "4294967295"});
    ASSERT_EQ(kept.exitStatus, 0) << kept.err;
    // Here the writer uses extended linear address records (type 04), not the segment record of
    // the smaller image above, and starts a new one for the upper half 0x001F.
    EXPECT_EQ(kept.out, ":020000040000FA\r\n:03000000010203F7\r\n"
                        ":02000004001FDB\r\n:0100000055AA\r\n:00000001FF\r\n");
}

TEST(CliConvert, UsageErrorsExitWithTwo) {
    const std::string sample = Samples + "/261201A_dci2_5.hex";
    // Covers missing arguments, an option without its value, values that are no number or out of
    // range, and unknown words. 0x100000000 is the first value that no longer fits in 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert"},
        {"convert", sample},
        {"convert", sample, "-", "--size"},
        {"convert", sample, "-", "--size", "abc"},
        {"convert", sample, "-", "--size", "0"},
        {"convert", sample, "-", "--size", "0x100000000"},
        {"convert", sample, "-", "--limit", "-1"},
        {"convert", sample, "-", "--colour"},
        {"convert", sample, "-", "extra"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        const auto run = Cli(args);
        std::string shown;
        for (const auto& a : args) {
            // The cases carry no names, so the joined arguments identify the one that failed.
            shown += a + " ";
        }
        EXPECT_EQ(run.exitStatus, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err, "") << shown;
    }
    const auto help = Cli({"convert", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--limit"), std::string::npos);
}

} // namespace
