/*
 * Checks that TAtomicFile collects new content in a temporary file beside the target and puts it
 * in place only on Commit. Content can go in through a stdio stream, through a descriptor, or by
 * path once the file is closed. Destroying the object without a commit drops the temporary file.
 * The last test covers the plain read and write helpers.
 */
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// A view without the terminating zero; the text must outlive it, as string literals do.
std::span<const std::uint8_t> Bytes(const char* text) {
    return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    return st.st_mode & 07777;
}

TEST(AtomicFile, StreamFaceReplacesTheTargetOnlyOnCommit) {
    TTempFolder folder;
    const fs::path target = folder / "settings.ini";
    WriteFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        TAtomicFile file(target);
        ASSERT_TRUE(file.Open());
        EXPECT_EQ(file.Path().parent_path(), folder.Path());
        // Finding the prefix at position 0 makes this a starts-with test.
        EXPECT_EQ(file.Path().filename().string().rfind(".settings.ini.", 0), 0U) << file.Path();
        ASSERT_EQ(std::fputs("new text", file.File()), 1);
        EXPECT_EQ(ReadFile(target), "old");
        // The text may still sit in the stream's buffer, so the commit has to flush it before the
        // target is replaced.
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(ReadFile(target), "new text");
    // The new file takes over the mode 0640 that the old one had.
    EXPECT_EQ(ModeOf(target), 0640U);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"settings.ini"});
}

TEST(AtomicFile, WithoutCommitTheTargetStaysAndNothingIsLeft) {
    TTempFolder folder;
    const fs::path target = folder / "image.hex";
    WriteFile(target, "old");
    {
        TAtomicFile file(target);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(WriteAll(file.Fd(), Bytes("half")));
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"image.hex"});
}

TEST(AtomicFile, DescriptorFaceKeepsAClosedFileForOthersUntilCommit) {
    TTempFolder folder;
    const fs::path target = folder / "host";
    WriteFile(target, "old host");
    TAtomicFile file(target, TempNaming::TmpSuffix);
    ASSERT_TRUE(file.Open());
    const std::string name = file.Path().filename().string();
    // The six X stand for characters chosen at run time, so the length and the fixed start are
    // compared, not the whole name.
    EXPECT_EQ(name.size(), std::string("host.tmpXXXXXX").size());
    EXPECT_EQ(name.rfind("host.tmp", 0), 0U) << name;
    ASSERT_TRUE(WriteAll(file.Fd(), Bytes("new host")));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(file.Fd(), -1);
    // Another writer replaces the closed file under its name, as the archive does.
    WriteFile(file.Path(), "new host with archive");
    EXPECT_EQ(ReadFile(target), "old host");
    // Commit works from the name, not from a descriptor, and so picks up what the other writer
    // left there.
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(target), "new host with archive");
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"host"});
}

TEST(AtomicFile, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
    TTempFolder folder;
    const fs::path real = folder / "real.bin";
    const fs::path link = folder / "link.bin";
    WriteFile(real, "old");
    fs::create_symlink(real, link);
    TAtomicFile file(link);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(WriteAll(file.Fd(), Bytes("new")));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"link.bin", "real.bin"}));
}

TEST(AtomicFile, ADeviceIsWrittenDirectly) {
    TAtomicFile file("/dev/null");
    ASSERT_TRUE(file.Open());
    // No temporary file is made for a device; replacing it by name would turn /dev/null into a
    // regular file.
    EXPECT_EQ(file.Path(), fs::path("/dev/null"));
    ASSERT_EQ(std::fputs("discarded", file.File()), 1);
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(AtomicFile, AFolderThatCannotTakeTheTemporaryFileFailsOpen) {
    TTempFolder folder;
    // The subfolder does not exist, so there is nowhere to put the temporary file. A commit after
    // the failed open must fail too.
    TAtomicFile file(folder / "missing" / "file.txt");
    EXPECT_FALSE(file.Open());
    EXPECT_FALSE(file.Commit());
}

TEST(FileAccess, ReadAtReadsFromAnOffsetAndStopsAtTheEnd) {
    TTempFolder folder;
    const fs::path path = folder / "bytes";
    WriteFile(path, "0123456789");
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    std::array<std::uint8_t, 4> four{};
    EXPECT_EQ(ReadAt(fd.Get(), 3, four), 4U);
    EXPECT_EQ(std::string(four.begin(), four.end()), "3456");
    // Ten bytes less an offset of 8 leave two, so the read is short. An offset past the end gives
    // 0.
    EXPECT_EQ(ReadAt(fd.Get(), 8, four), 2U);
    EXPECT_EQ(ReadAt(fd.Get(), 20, four), 0U);
    EXPECT_FALSE(WriteAll(fd.Get(), Bytes("x"))) << "a read-only descriptor takes no bytes";
}

} // namespace
} // namespace tarnwick
