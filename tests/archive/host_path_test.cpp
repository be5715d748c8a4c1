/*
 * Tests how host paths are split and how file kind, size and time are reported. Times are 100 ns
 * ticks since 1601, checked against values worked out by hand. The file tests use real files in a
 * temporary folder, because the results come from the file system.
 */
#include "archive/file_time.h"
#include "archive/host_path.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace archive_test;

TEST(HostPath, SplitPathTakesLastComponentWithoutTrailingDot) {
    struct SplitCase {
        std::string path, directory, name;
    };
    // Only one trailing dot goes, so "b.." keeps "b."; a trailing slash leaves an empty name. The
    // last case pins the cut of a 300-character name to 259.
    const SplitCase cases[] = {
        {"/srv/fw/180601a_x.hex", "/srv/fw", "180601a_x.hex"},
        {"/srv/fw/name.", "/srv/fw", "name"},
        {"name.", "", "name"},
        {"b..", "", "b."},
        {"plain", "", "plain"},
        {"/top", "", "top"},
        {"dir.d/x", "dir.d", "x"},
        {"dir/", "dir", ""},
        {"/d/" + std::string(300, 'z'), "/d", std::string(259, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto split = tarnwick::SplitPath(c.path);
        EXPECT_EQ(split.Directory, c.directory);
        EXPECT_EQ(split.Name, c.name);
    }
}

TEST(HostPath, FileInfoGivesKindSizeAndFileTime) {
    TempFolder folder;
    WriteFile(folder.File("f"), Bytes(1234, 7));
    // 2024-01-01 00:00:00.5 UTC: 1,704,067,200 s after 1970, which is
    // 11,644,473,600 s after 1601; in 100 ns ticks plus 5,000,000 for the half second.
    const timespec times[2] = {{1'704'067'200, 500'000'000}, {1'704'067'200, 500'000'000}};
    // Set after the write, which would otherwise replace the time with the current one.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.File("f").c_str(), times, 0), 0);

    const auto file = tarnwick::GetFileInfo(folder.File("f"));
    EXPECT_EQ(file.Kind, 1);
    EXPECT_EQ(file.Size, 1234U);
    // 1,704,067,200 + 11,644,473,600 = 13,348,540,800 s, times 10,000,000, plus 5,000,000.
    EXPECT_EQ(file.Time, 133'485'408'005'000'000ULL);
    EXPECT_EQ(tarnwick::TimespecFromFileTime(file.Time).tv_sec, 1'704'067'200);
    EXPECT_EQ(tarnwick::TimespecFromFileTime(file.Time).tv_nsec, 500'000'000);

    // An empty name gives the folder itself, expected as kind 2. A missing path and a pipe both
    // give 0, so 0 means "not a usable file" rather than "absent".
    EXPECT_EQ(tarnwick::GetFileInfo(folder.File("")).Kind, 2);
    EXPECT_EQ(tarnwick::GetFileInfo(folder.File("missing")).Kind, 0);
    ASSERT_EQ(::mkfifo(folder.File("pipe").c_str(), 0600), 0);
    EXPECT_EQ(tarnwick::GetFileInfo(folder.File("pipe")).Kind, 0);
}

TEST(HostPath, FileTimeOfUnixEpochAndNow) {
    // 11,644,473,600 s between 1601 and 1970, times 10,000,000 ticks.
    EXPECT_EQ(tarnwick::FileTimeFromTimespec({0, 0}), 116'444'736'000'000'000ULL);
    // Read between two looks at the system's clock, however long each step takes; time()
    // may lag the precise clock by a tick at the turn of a second.
    const auto before = static_cast<std::int64_t>(::time(nullptr));
    const auto now = tarnwick::FileTimeNow();
    const auto after = static_cast<std::int64_t>(::time(nullptr));
    // The division drops the fraction, giving whole seconds to compare with time().
    const auto seconds =
        static_cast<std::int64_t>((now - 116'444'736'000'000'000ULL) / 10'000'000ULL);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after + 1);
}

} // namespace
