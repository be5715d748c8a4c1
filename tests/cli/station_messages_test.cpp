// The station's stderr lines and their journal priorities.
#include "cli/station_messages.h"

#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tarnwick::cli {
namespace {

// Pins down the form of the station's stderr lines and the test for whether stderr leads to the
// journal. A message kind maps to a priority number, which goes in front of the line as <n> when
// the journal flag is set. JournalStreamMatches compares a device and inode pair with the text of
// JOURNAL_STREAM, and IsJournalStream does the same for an open descriptor, so that test has to
// set the variable first.
TEST(StationMessages, EachKindHasTheJournalPriorityThatSortsFailuresAboveTheRest) {
    struct Row {
        StationMessage Kind;
        int Priority;
    };
    for (const Row& row : {Row{StationMessage::Failure, 3}, Row{StationMessage::UnitFailed, 3},
                           Row{StationMessage::Warning, 4}, Row{StationMessage::UnitRefused, 4},
                           Row{StationMessage::UnitStopped, 5}, Row{StationMessage::Notice, 5},
                           Row{StationMessage::UnitDone, 6}}) {
        EXPECT_EQ(JournalPriority(row.Kind), row.Priority) << static_cast<int>(row.Kind);
    }
}

TEST(StationMessages, LinesCarryThePriorityOnlyForTheJournal) {
    std::ostringstream plain;
    StationMessages(plain, false).Say(StationMessage::Failure, "COM3: the port is busy");
    EXPECT_EQ(plain.str(), "tarnwick-cli: COM3: the port is busy\n");
    std::ostringstream journal;
    const StationMessages messages(journal, true);
    messages.Say(StationMessage::Failure, "COM3: the port is busy");
    messages.Say(StationMessage::UnitDone, "COM3  0x1010  programmed");
    EXPECT_EQ(
        journal.str(),
        "<3>tarnwick-cli: COM3: the port is busy\n<6>tarnwick-cli: COM3  0x1010  programmed\n");
}

TEST(StationMessages, JournalStreamNamesTheStreamByDeviceAndInode) {
    struct Row {
        const char* Value;
        bool Matches;
    };
    // Both numbers must match in full. A missing half, a sign or a trailing character makes the
    // value fail: 2049:131077x is refused although its digits are right.
    for (const Row& row :
         {Row{"2049:131077", true}, Row{"2049:131078", false}, Row{"2048:131077", false},
          Row{"2049", false}, Row{":131077", false}, Row{"2049:", false},
          Row{"2049:131077x", false}, Row{"-2049:131077", false}, Row{"", false}}) {
        EXPECT_EQ(JournalStreamMatches(row.Value, 2049, 131077), row.Matches) << row.Value;
    }
    // The descriptor's own device and inode, as the service manager puts them.
    test::TTempFolder folder;
    const UniqueFd stream(::open((folder.Path() / "stream").c_str(), O_WRONLY | O_CREAT, 0644));
    const UniqueFd other(::open((folder.Path() / "other").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(stream.Valid());
    ASSERT_TRUE(other.Valid());
    struct stat status {};
    ASSERT_EQ(::fstat(stream.Get(), &status), 0);
    const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    ::setenv("JOURNAL_STREAM", named.c_str(), 1);
    EXPECT_TRUE(IsJournalStream(stream.Get()));
    // Both files lie in one folder, so what tells them apart is the inode.
    EXPECT_FALSE(IsJournalStream(other.Get()));
    ::unsetenv("JOURNAL_STREAM");
    // The variable belongs to the whole process, so it is removed again; without it the same
    // descriptor no longer counts as the journal.
    EXPECT_FALSE(IsJournalStream(stream.Get()));
}

} // namespace
} // namespace tarnwick::cli
