#include "front/session/reference_images.h"

#include "platform/app_paths.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using test::TTempFolder;
using test::WriteFile;

// The images of a key are the files "0x%04x-*.hex" (names without regard to case), in name
// order; other keys' files, other names, and what cannot be read are left out.
TEST(ReferenceImages, FilesOfTheKeyInNameOrder) {
    const TTempFolder folder;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"0x0123-new.hex", "new"},   {"0x0123-old.hex", "old"},   {"0X0123-Upper.HEX", "upper"},
        {"0x0456-other.hex", "456"}, {"0x0123-.txt", "txt"},      {"0x123-short.hex", "short"},
        {"x0x0123-a.hex", "prefix"}, {"0x0123-a.hex.bak", "bak"}, {"0x0123-empty.hex", ""},
    };
    for (const auto& [name, text] : files) {
        WriteFile(folder / name, text);
    }
    // A folder by such a name opens but cannot be read.
    std::filesystem::create_directories(folder / "0x0123-folder.hex");

    EXPECT_EQ(ReadReferenceImages(folder.Path(), 0x0123),
              (std::vector<std::string>{"upper", "", "new", "old"}));
    EXPECT_EQ(ReadReferenceImages(folder.Path(), 0x0456), (std::vector<std::string>{"456"}));
    EXPECT_TRUE(ReadReferenceImages(folder.Path(), 0x0789).empty());
    EXPECT_TRUE(ReadReferenceImages(folder / "missing", 0x0123).empty());
}

// A source reads the folder at each call, so images put there later are seen.
TEST(ReferenceImages, SourceReadsTheFolderAtEachHeadRead) {
    const TTempFolder folder;
    const ReferenceImageSource source = ReferenceImagesIn(folder / "TESTBL");
    EXPECT_TRUE(source(0x1010).empty());
    std::filesystem::create_directories(folder / "TESTBL");
    WriteFile(folder / "TESTBL" / "0x1010-a.hex", ":00000001FF\n");
    EXPECT_EQ(source(0x1010), (std::vector<std::string>{":00000001FF\n"}));
    EXPECT_EQ(ReferenceBootloaderFolder("/opt/tool"), std::filesystem::path("/opt/tool/TESTBL"));
}

// The front ends' source: TESTBL beside the running program (here the test's executable).
TEST(ReferenceImages, BesideTheProgram) {
    const std::filesystem::path folder = OwnExecutable().parent_path() / "TESTBL";
    ASSERT_FALSE(std::filesystem::exists(folder)) << folder;
    std::filesystem::create_directories(folder);
    WriteFile(folder / "0x0abc-a.hex", "beside");
    const std::vector<std::string> images = ReferenceImagesBesideProgram()(0x0ABC);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(images, (std::vector<std::string>{"beside"}));
}

} // namespace
} // namespace tarnwick
