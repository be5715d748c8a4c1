#include "platform/file_read.h"
#include "platform/path_text.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

TEST(FileRead, ANameOutsideAsciiNamesTheFileTheSystemListsUnderIt) {
    tarnwick::test::TTempFolder folder;
    const std::string name = "Z\xC3\xBCndung-\xC3\x9C.hex"; // "Zündung-Ü.hex" in UTF-8
    tarnwick::test::WriteFile(folder.Path() / tarnwick::PathOfUtf8(name), "0123");

    // As the system names it, in UTF-8 (a std::u8string, which GoogleTest cannot print here).
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::u8string listedName = entry.path().filename().u8string();
        listed.emplace_back(listedName.begin(), listedName.end());
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    const auto read = tarnwick::ReadFileContents(folder.Path() / tarnwick::PathOfUtf8(name));
    EXPECT_EQ(read.Status, FileReadStatus::Read);
    EXPECT_EQ(read.Bytes, "0123");
    EXPECT_EQ(tarnwick::PathOfUtf8(name).string(), name);
}

} // namespace
