#include "front/auto/firmware_search.h"
#include "platform/path_text.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarnwick {
namespace {

// A firmware folder on a share is named by the site table in UTF-8; on Windows a path made
// straight from that text would name another folder.
TEST(FirmwareSearchNames, AFolderNamedOutsideAsciiIsSearched) {
    const test::TTempFolder temp;
    const std::string folderName = "Z\xC3\xBCndung-\xC3\x9C"; // "Zündung-Ü" in UTF-8
    const std::filesystem::path folder = temp.Path() / PathOfUtf8(folderName);
    std::filesystem::create_directory(folder);
    for (const char* name : {"180101A_dci2_5.hex", "180202A_dci2_5.hex"}) {
        test::WriteFile(folder / name, ":00000001FF\n");
    }
    const std::string directory = temp.Path().string() + "/" + folderName + "/";

    const auto result = SearchFirmwareDirectory({directory, "dci2", "hex", 5}, false);

    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->DirectoryFailed);
    EXPECT_EQ(result->Passed, 2);
    EXPECT_EQ(result->FoundPath, directory + "180202A_dci2_5.hex");
}

} // namespace
} // namespace tarnwick
