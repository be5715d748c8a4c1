#include "front/auto/firmware_search.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utime.h>

namespace tarnwick {
namespace {

using test::TTempFolder;

class FirmwareSearchTest : public ::testing::Test {
protected:
    void Put(const std::string& name) { test::WriteFile(dir_ / name, ":00000001FF\n"); }

    // Unwraps the optional result. An empty one fails the check and yields a default result, so
    // the calling test goes on without reading an absent value.
    FirmwareSearchResult Search(const std::string& patterns = "dci2", int customer = 5,
                                const std::string& extension = "hex", bool failedBefore = false) {
        const auto result =
            SearchFirmwareDirectory({Directory(), patterns, extension, customer}, failedBefore);
        EXPECT_TRUE(result.has_value());
        return result.value_or(FirmwareSearchResult{});
    }

    // The search joins directory and file name without adding a separator, so the slash has to be
    // supplied here.
    std::string Directory() const { return dir_.Path().string() + "/"; }

    // The names in the order the file system lists them, as `ls -U` sees it.
    std::vector<std::string> ListedOrder() const {
        // The option -U turns off sorting in ls and gives the raw directory order.
        const auto run = test::RunProgram({"ls", "-U", dir_.Path().string()});
        std::vector<std::string> names;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            names.push_back(line);
        }
        return names;
    }

    TTempFolder dir_;
};

TEST_F(FirmwareSearchTest, NewestFittingFileWinsAndOthersAreNotCounted) {
    // The dated decoys are from 190101, later than the fitting files. Accepting one would change
    // the winner as well as the count.
    for (const char* name : {"180101A_dci2_5.hex", "180505B_dci2_5.hex", "170101A_dci2_5.hex",
                             "190101A_dci2_6.hex", // another customer version
                             "190101A_tci8_5.hex", // another unit
                             "190101A_dci2_5.mot", // another extension
                             "bootloader_dci2_5.hex", "190101A_dci2_5.hex.bak"}) {
        Put(name);
    }
    // This folder would be the newest fitting name if entries were not checked for being files.
    std::filesystem::create_directory(dir_ / "190101A_dci2_5.hex"); // a folder, not a file
    const FirmwareSearchResult result = Search();
    EXPECT_FALSE(result.DirectoryFailed);
    EXPECT_EQ(result.Passed, 3);
    EXPECT_EQ(result.Text, Directory() + "180505B_dci2_5.hex");
    EXPECT_EQ(result.FoundPath, result.Text);

    const std::set<std::string> fitting{"180101A_dci2_5.hex", "180505B_dci2_5.hex",
                                        "170101A_dci2_5.hex"};
    std::vector<std::string> expected;
    for (const std::string& name : ListedOrder()) {
        if (fitting.count(name) != 0) {
            // The mark is the first seven characters, for example 180505B from 180505B_dci2_5.hex.
            expected.push_back(name.substr(0, 7));
        }
    }
    ASSERT_EQ(expected.size(), 3U);
    EXPECT_EQ(result.Marks, expected);
    EXPECT_EQ(SeveralFilesWarning(result),
              "There is more valid HEX files in directory !\n\n              " + expected[0] +
                  "\n              " + expected[1] + "\n              " + expected[2] +
                  "\n\nVerify correct version manually !");
}

TEST_F(FirmwareSearchTest, NineFittingFilesListEightMarks) {
    for (int day = 1; day <= 9; ++day) {
        // Gives 180101A to 180109A, one more than the eight marks a result lists. The ninth still
        // counts in Passed and can still win.
        Put("1801" + std::string("0") + std::to_string(day) + "A_dci2_5.hex");
    }
    const FirmwareSearchResult result = Search();
    EXPECT_EQ(result.Passed, 9);
    EXPECT_EQ(result.Marks.size(), 8U);
    EXPECT_EQ(result.Text, Directory() + "180109A_dci2_5.hex");
    const std::string warning = SeveralFilesWarning(result).value_or("");
    // One line break ends the heading, one stands before each of the eight marks and two come
    // before the closing sentence, which makes 11.
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1 + 8 + 2);
}

TEST_F(FirmwareSearchTest, OneOrNoFittingFile) {
    FirmwareSearchResult result = Search();
    EXPECT_EQ(result.Text, "...not found HEX in specified dir..");
    EXPECT_EQ(result.FoundPath, "...not found HEX in specified dir..");
    EXPECT_EQ(result.Passed, 0);
    EXPECT_FALSE(SeveralFilesWarning(result));

    Put("180101A_DCI2_5.HEX"); // the share's names are matched without regard to case
    result = Search();
    EXPECT_EQ(result.Passed, 1);
    EXPECT_EQ(result.Text, Directory() + "180101A_DCI2_5.HEX");
    EXPECT_FALSE(SeveralFilesWarning(result));
}

// Both names carry the mark 180101A, so a later file has to be strictly newer to replace the one
// already held.
TEST_F(FirmwareSearchTest, EqualMarksKeepTheFirstListed) {
    Put("180101A_dci2_5.hex");
    Put("180101A_new_dci2_5.hex");
    const FirmwareSearchResult result = Search();
    EXPECT_EQ(result.Passed, 2);
    EXPECT_EQ(result.Text, Directory() + ListedOrder().front());
}

// A semicolon separates the patterns. The matches of both go into one count and one comparison,
// where 180202A beats 180101A.
TEST_F(FirmwareSearchTest, EachPatternOfTheListIsSearched) {
    Put("180101A_tci8_5.hex");
    Put("180202A_tcx_5.hex");
    const FirmwareSearchResult result = Search("tci8;tcx");
    EXPECT_EQ(result.Passed, 2);
    EXPECT_EQ(result.Text, Directory() + "180202A_tcx_5.hex");
}

TEST_F(FirmwareSearchTest, FileWithoutMarkIsJudgedByItsDate) {
    Put("dci2_5.hex");
    // 2018-03-04 12:00 UTC
    const utimbuf times{1520164800, 1520164800};
    // Sets access and modification time to noon UTC, so the local date is still 4 March in time
    // zones less than twelve hours away. The expected mark has @ in the place of the letter.
    ASSERT_EQ(::utime((dir_ / "dci2_5.hex").c_str(), &times), 0);
    const FirmwareSearchResult result = Search();
    EXPECT_EQ(result.Passed, 1);
    EXPECT_EQ(result.Marks, std::vector<std::string>{"180304@"});
}

TEST_F(FirmwareSearchTest, UnreachableDirectory) {
    const std::string missing = Directory() + "share/";
    auto result = SearchFirmwareDirectory({missing, "dci2", "hex", 5}, false);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->DirectoryFailed);
    EXPECT_EQ(result->Text, "...Directory " + missing +
                                " not accesible, autodetection failed, reconnect network and "
                                "restart application...");
    EXPECT_EQ(result->FoundPath, "");

    // Once failed, an existing directory is not searched either.
    Put("180101A_dci2_5.hex");
    // The second argument carries an earlier failure. The folder now exists and holds a fitting
    // file, yet Passed stays 0.
    result = SearchFirmwareDirectory({Directory(), "dci2", "hex", 5}, true);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->DirectoryFailed);
    EXPECT_EQ(result->Passed, 0);
    EXPECT_NE(result->Text.find("not accesible"), std::string::npos);
}

} // namespace
} // namespace tarnwick
