// The station's stderr lines and their journal priorities.
#include "cli/station_messages.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tarnwick::cli {
namespace {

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
    for (const Row& row :
         {Row{"2049:131077", true}, Row{"2049:131078", false}, Row{"2048:131077", false},
          Row{"2049", false}, Row{":131077", false}, Row{"2049:", false},
          Row{"2049:131077x", false}, Row{"-2049:131077", false}, Row{"", false}}) {
        EXPECT_EQ(JournalStreamMatches(row.Value, 2049, 131077), row.Matches) << row.Value;
    }
    // The descriptor's own device and inode, as the service manager puts them.
    test::TTempFolder folder;
    FILE* stream = std::fopen((folder.Path() / "stream").c_str(), "w");
    FILE* other = std::fopen((folder.Path() / "other").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(other, nullptr);
    struct stat status {};
    ASSERT_EQ(::fstat(fileno(stream), &status), 0);
    const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    ::setenv("JOURNAL_STREAM", named.c_str(), 1);
    EXPECT_TRUE(IsJournalStream(fileno(stream)));
    EXPECT_FALSE(IsJournalStream(fileno(other)));
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(IsJournalStream(fileno(stream)));
    (void)std::fclose(other);
    (void)std::fclose(stream);
}

} // namespace
} // namespace tarnwick::cli
