/*
 * Checks that one read of a file returns its status, bytes, full length and write time together,
 * and that a failure carries the system's own reason text.
 */
#include "platform/file_read.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwick::FileReadStatus;

TEST(FileRead, ReadsAFileOnceWithItsLengthAndSaysWhyNot) {
    tarnwick::test::TTempFolder folder;
    tarnwick::test::WriteFile(folder / "in.hex", "0123456789");

    const auto whole = tarnwick::ReadFileContents(folder / "in.hex");
    EXPECT_EQ(whole.Status, FileReadStatus::Read);
    EXPECT_EQ(whole.Bytes, "0123456789");
    EXPECT_EQ(whole.Length, 10);
    EXPECT_TRUE(whole.LastWrite.has_value());

    // A limit keeps the bytes short, not the length.
    const auto head = tarnwick::ReadFileContents(folder / "in.hex", 4);
    EXPECT_EQ(head.Bytes, "0123");
    EXPECT_EQ(head.Length, 10);

    const auto none = tarnwick::ReadFileContents(folder / "none.hex");
    EXPECT_EQ(none.Status, FileReadStatus::CantOpen);
    EXPECT_EQ(none.Problem, "No such file or directory");
    // On Linux a directory can be opened for reading and only the read itself fails, hence a
    // different status from that of the missing file.
    const auto directory = tarnwick::ReadFileContents(folder.Path());
    EXPECT_EQ(directory.Status, FileReadStatus::ReadFailed);
    EXPECT_EQ(directory.Problem, "Is a directory");
}

} // namespace
