/*
 * Pins down the archive's bytes on disk: a host file gets entries through CKaldo, is saved, and
 * the raw file is then compared field by field. An archive is zero padding up to a multiple of
 * 256, a 32-byte signature, the root entry, its table of 79-byte entries and then the data. The
 * calls run Open, add or Clear, Save, and often a second CKaldo reads the result back, so that the
 * first one's memory can't hide a writing error. Open gives 0 for an archive, 2 for a host without
 * one, 3 for a damaged one and 1 for a missing file.
 */
#include "archive/file_time.h"
#include "archive/kaldo.h"
#include "archive/kaldo_signature.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace archive_test;
using tarnwick::CKaldo;

// Bytes per entry: 53 of name, then Offset, Size and PackedSize of 4 each at 53, 57 and 61, the
// 8-byte time at 65, the 2-byte flags at 73 and 4 more bytes at 75.
constexpr std::size_t kEntry = 79;

// The values run from 0x41 to 0x57 and are never zero, so the zero padding before an archive can
// be told from the host's own bytes.
Bytes HostBytes(std::size_t length) {
    Bytes host(length);
    for (std::size_t i = 0; i < length; ++i) {
        host[i] = static_cast<std::uint8_t>(0x41 + i % 23);
    }
    return host;
}

// A host followed by an archive whose root directory holds no entries.
Bytes EmptyArchiveAt(Bytes host) {
    // Offset 79 counts from the end of the signature and names the place right behind the root
    // entry. In the flags 0x8000 marks a directory and the low 12 bits hold the number of
    // children, here 0.
    Append(host, SignatureBytes());
    Append(host, Record("", 79, 0, 0, 0, 0x8000));
    return host;
}

TEST(KaldoFormat, SignatureIsAssembledNotStored) {
    const auto assembled = tarnwick::KaldoSignature();
    EXPECT_EQ(Bytes(assembled.begin(), assembled.end()), SignatureBytes());
    // This program links the archive code; its executable must not hold the 32 bytes in
    // a row, or a host built from it would be taken for an archive at that place.
    const Bytes self = ReadFile("/proc/self/exe");
    // An empty or tiny read would let the search below pass without having looked at the program.
    ASSERT_GT(self.size(), 100'000U);
    const Bytes signature = SignatureBytes();
    EXPECT_EQ(std::search(self.begin(), self.end(), signature.begin(), signature.end()),
              self.end());
}

// The updater example: a 92,231-byte firmware that compresses to 32,693 bytes and an
// empty entry named after the build, appended to a 1,000-byte host.
TEST(KaldoFormat, UpdaterExampleIsByteExact) {
    TempFolder folder;
    const auto hostPath = folder.File("host");
    const auto firmwarePath = folder.File("fw.hex");
    const Bytes host = HostBytes(1000);
    const Bytes firmware = MixedBytes(92'231, 32'313);
    WriteFile(hostPath, host);
    WriteFile(firmwarePath, firmware);
    const std::uint64_t fileTime = 0x01D9'1234'5678'9ABCULL;

    CKaldo archive;
    // Until Save the base is the host's plain length; Save then moves the archive up to the next
    // multiple of 256.
    ASSERT_EQ(archive.Open(hostPath, true), 2);
    EXPECT_EQ(archive.BaseOffset(), 1000);
    ASSERT_EQ(archive.ImportFile("\\", firmwarePath, "180601a_fw.hex", fileTime, false, 92'231), 0);
    ASSERT_EQ(archive.AddEmptyFile("\\", "261215a_ZUT.exe"), 0);
    const std::uint64_t before = tarnwick::FileTimeNow();
    ASSERT_EQ(archive.Save(), 0);
    const std::uint64_t after = tarnwick::FileTimeNow();
    EXPECT_EQ(archive.AddedCount(), 2);

    const Bytes out = ReadFile(hostPath);
    // 1,000 rounded up to a multiple of 256. Behind the 32-byte signature come three entries, 237
    // bytes, and 32,693 bytes of packed data, together 32,930.
    const std::size_t a = 1024;
    ASSERT_EQ(out.size(), a + 32 + 32'930);
    EXPECT_TRUE(std::equal(host.begin(), host.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 1000, out.begin() + a, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + a, out.begin() + a + 32, SignatureBytes().begin()));

    const std::size_t rel = a + 32; // offsets in entries count from here
    struct EntryCase {
        std::size_t at;
        std::string name;
        std::uint32_t offset, size, packed;
        std::uint16_t flags;
    };
    // The root's two entries fill 79 to 237, where the firmware's data begins. The empty entry
    // points to 237 + 32,693 = 32,930, the end of the archive, though it has no bytes there. The
    // root's Size is its room for 20 entries, 20 * 79 = 1,580, not the 158 bytes in use.
    const EntryCase entries[] = {
        {0, "", 79, 1580, 0, 0x8002},
        {79, "180601a_fw.hex", 237, 92'231, 32'693, 0},
        {158, "261215a_ZUT.exe", 32'930, 0, 0, 0},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        const std::size_t at = rel + e.at;
        Bytes name(out.begin() + at, out.begin() + at + 53);
        Bytes expectedName(53, 0);
        std::copy(e.name.begin(), e.name.end(), expectedName.begin());
        EXPECT_EQ(name, expectedName);
        EXPECT_EQ(Le32(out, at + 53), e.offset);
        EXPECT_EQ(Le32(out, at + 57), e.size);
        EXPECT_EQ(Le32(out, at + 61), e.packed);
        EXPECT_EQ(Le16(out, at + 73), e.flags);
        EXPECT_EQ(Le32(out, at + 75), 0U);
    }
    // The root carries the time of the save, so it must lie between the two readings, while the
    // imported file keeps the time it was given.
    EXPECT_GE(Le64(out, rel + 65), before);
    EXPECT_LE(Le64(out, rel + 65), after);
    EXPECT_EQ(Le64(out, rel + 79 + 65), fileTime);
    // The empty entry was stamped when it was added, ahead of the first reading, so the lower
    // bound goes back by 600,000,000 ticks, a minute.
    EXPECT_GE(Le64(out, rel + 158 + 65), before - 600'000'000ULL); // added a moment earlier
    EXPECT_LE(Le64(out, rel + 158 + 65), after);
    // A zlib stream at the default level starts 0x78 0x9C.
    EXPECT_EQ(out[rel + 237], 0x78);
    EXPECT_EQ(out[rel + 238], 0x9C);

    CKaldo reread;
    ASSERT_EQ(reread.Open(hostPath, false), 0);
    EXPECT_EQ(reread.BaseOffset(), 1024);
    EXPECT_EQ(reread.Root().Count(), 2U);
    EXPECT_EQ(reread.ExportFile("", "180601a_fw.hex"), firmware);
    EXPECT_EQ(reread.ExportFile("\\", "261215a_ZUT.exe"), Bytes{});
}

TEST(KaldoFormat, ArchiveStartsAtNextMultipleOf256) {
    // A length that is already a multiple, 0 included, gets no padding; 262,145 goes up to 1,025 *
    // 256 = 262,400.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0},     {1, 256},           {255, 256},         {256, 256},
        {257, 512}, {262'144, 262'144}, {262'145, 262'400},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        TempFolder folder;
        const auto hostPath = folder.File("host");
        const Bytes host = HostBytes(length);
        WriteFile(hostPath, host);
        CKaldo archive;
        ASSERT_EQ(archive.Open(hostPath, true), 2);
        EXPECT_EQ(archive.BaseOffset(), static_cast<std::int64_t>(length));
        ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
        ASSERT_EQ(archive.Save(), 0);
        const Bytes out = ReadFile(hostPath);
        ASSERT_EQ(out.size(), expected + 32 + 2 * kEntry);
        EXPECT_TRUE(std::equal(host.begin(), host.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(length),
                                out.begin() + static_cast<std::ptrdiff_t>(expected),
                                [](auto b) { return b == 0; }));
        CKaldo reread;
        ASSERT_EQ(reread.Open(hostPath, true), 0);
        EXPECT_EQ(reread.BaseOffset(), static_cast<std::int64_t>(expected));
        EXPECT_NE(reread.FindFile("", "x"), nullptr);
    }
}

TEST(KaldoFormat, SignatureCountsOnlyWhole256ByteAlignedAndFirstWins) {
    const Bytes sig = SignatureBytes();
    // Overwrites part of a host with the first sigBytes of the signature. at + sigBytes must not
    // pass length, since copy_n does not grow the vector.
    auto placed = [&](std::size_t length, std::size_t at, std::size_t sigBytes) {
        Bytes b = HostBytes(length);
        std::copy_n(sig.begin(), sigBytes, b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct SearchCase {
        const char* what;
        Bytes file;
        int result;
        std::int64_t base;
    };
    // Result 2 comes with the file's length as the base. Result 3 is for a signature with no root
    // entry behind it, and the base then still names the signature's place.
    const SearchCase cases[] = {
        {"signature at 100", placed(1000, 100, 32), 2, 1000},
        {"file shorter than 32 bytes", Bytes(sig.begin(), sig.begin() + 31), 2, 31},
        {"signature cut in the last piece", placed(256 + 31, 256, 31), 2, 287},
        {"signature alone, no root", sig, 3, 0},
        {"archive at 512", EmptyArchiveAt(HostBytes(512)), 0, 512},
        {"archive at a chunk boundary", EmptyArchiveAt(HostBytes(262'144)), 0, 262'144},
        {"archive after a chunk boundary", EmptyArchiveAt(HostBytes(262'144 + 768)), 0, 262'912},
        {"empty file", Bytes{}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder.File("f"), c.file);
        CKaldo archive;
        EXPECT_EQ(archive.Open(folder.File("f"), false), c.result);
        EXPECT_EQ(archive.BaseOffset(), c.base);
    }

    // An earlier aligned copy of the signature is taken for the archive's start.
    TempFolder folder;
    // The first archive ends at 256 + 32 + 79 = 367 and zeros fill up to 768, again a multiple of
    // 256, so the second signature would count if it stood alone. Its root has one child, so a
    // count of 0 shows that the first root was read.
    Bytes twice = EmptyArchiveAt(HostBytes(256));
    twice.resize(768, 0);
    Append(twice, SignatureBytes());
    Append(twice, Record("", 79, 0, 0, 0, 0x8001));
    Append(twice, Record("late", 158, 0, 0, 0, 0));
    WriteFile(folder.File("f"), twice);
    CKaldo archive;
    ASSERT_EQ(archive.Open(folder.File("f"), false), 0);
    EXPECT_EQ(archive.BaseOffset(), 256);
    EXPECT_EQ(archive.Root().Count(), 0U);
}

TEST(KaldoFormat, SaveOverLongerArchiveLeavesNoStaleBytes) {
    TempFolder folder;
    const auto hostPath = folder.File("host");
    WriteFile(hostPath, HostBytes(300));
    WriteFile(folder.File("big"), MixedBytes(50'000, 50'000));
    {
        CKaldo archive;
        ASSERT_EQ(archive.Open(hostPath, true), 2);
        ASSERT_EQ(archive.ImportFile("", folder.File("big"), "big", std::nullopt, false, 50'000),
                  0);
        ASSERT_EQ(archive.Save(), 0);
    }
    ASSERT_GT(ReadFile(hostPath).size(), 50'000U);

    CKaldo archive;
    ASSERT_EQ(archive.Open(hostPath, false), 0);
    // Clear empties the tree but keeps the path and the base of 512, so Save writes at the same
    // place. The file has to shrink from over 50,000 bytes to 512 + 32 + 158 = 702.
    archive.Clear();
    ASSERT_EQ(archive.AddEmptyFile("", "small"), 0);
    ASSERT_EQ(archive.Save(), 0);
    const Bytes out = ReadFile(hostPath);
    EXPECT_EQ(out.size(), 512 + 32 + 2 * kEntry);
    CKaldo reread;
    ASSERT_EQ(reread.Open(hostPath, false), 0);
    ASSERT_EQ(reread.Root().Count(), 1U);
    EXPECT_EQ(reread.Root().Children[0].NameText(), "small");

    // An empty tree removes the archive: the host is cut where the archive began.
    reread.Clear();
    ASSERT_EQ(reread.Save(), 0);
    // The cut is at 512, not at 300: the padding that the first save added stays as part of the
    // host.
    EXPECT_EQ(ReadFile(hostPath).size(), 512U);
    CKaldo none;
    EXPECT_EQ(none.Open(hostPath, false), 2);
}

TEST(KaldoFormat, SaveKeepsPermissionsAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const auto hostPath = folder.File("host");
    WriteFile(hostPath, HostBytes(4096));
    ASSERT_EQ(::chmod(hostPath.c_str(), 0751), 0);
    CKaldo archive;
    ASSERT_EQ(archive.Open(hostPath, true), 2);
    ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
    ASSERT_EQ(archive.Save(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(hostPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751U);
    // The host alone gives 1, so a file left over from the save would raise the count.
    const auto entries = std::distance(std::filesystem::directory_iterator(hostPath.parent_path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

TEST(KaldoFormat, SaveThroughSymbolicLinkReplacesTheTarget) {
    TempFolder folder;
    WriteFile(folder.File("real"), HostBytes(10));
    // The target is relative and resolves against the link's own folder. A save that replaced the
    // path as given would turn the link into a plain file and leave "real" at 10 bytes.
    std::filesystem::create_symlink("real", folder.File("link"));
    CKaldo archive;
    ASSERT_EQ(archive.Open(folder.File("link"), true), 2);
    ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
    ASSERT_EQ(archive.Save(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link")));
    EXPECT_EQ(ReadFile(folder.File("real")).size(), 256 + 32 + 2 * kEntry);
}

TEST(KaldoFormat, SaveWithoutHostFails) {
    TempFolder folder;
    WriteFile(folder.File("host"), HostBytes(10));
    CKaldo archive;
    ASSERT_EQ(archive.Open(folder.File("host"), true), 2);
    ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
    // The host disappears between Open and Save. Save must then fail and not create a file that
    // holds an archive without its host.
    std::filesystem::remove(folder.File("host"));
    EXPECT_EQ(archive.Save(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.File("host")));

    CKaldo never;
    EXPECT_EQ(never.Open(folder.File("missing"), false), 1);
    EXPECT_EQ(never.Save(), 1);
}

// A tree opened without its data can be edited and saved: the stored bytes are read
// from the old archive before the new layout moves them.
TEST(KaldoFormat, TreeOnlyArchiveSavesWithItsData) {
    TempFolder folder;
    const auto hostPath = folder.File("host");
    WriteFile(hostPath, HostBytes(700));
    const Bytes packed = MixedBytes(20'000, 2'000);
    const Bytes raw = MixedBytes(50, 50, 7);
    WriteFile(folder.File("a"), packed);
    WriteFile(folder.File("b"), raw);
    {
        CKaldo archive;
        ASSERT_EQ(archive.Open(hostPath, true), 2);
        ASSERT_EQ(archive.ImportFile("", folder.File("a"), "a", 1, false, packed.size()), 0);
        ASSERT_EQ(archive.ImportFile("", folder.File("b"), "b", 2, false, 0), 0);
        ASSERT_EQ(archive.Save(), 0);
    }
    CKaldo archive;
    ASSERT_EQ(archive.Open(hostPath, true), 0);
    ASSERT_FALSE(archive.Root().Children[0].Data.has_value());
    // The third entry lengthens the root's table by 79 bytes, so the data of "a" moves from 237 to
    // 316. Reading it after the new table was written would give wrong bytes.
    ASSERT_EQ(archive.AddEmptyFile("", "0_first"), 0);
    ASSERT_EQ(archive.Save(), 0);
    CKaldo reread;
    ASSERT_EQ(reread.Open(hostPath, false), 0);
    EXPECT_EQ(reread.Root().Count(), 3U);
    EXPECT_EQ(reread.ExportFile("", "a"), packed);
    EXPECT_EQ(reread.ExportFile("", "b"), raw);
}

TEST(KaldoFormat, FullDirectoryHas4095EntriesAndFlags0x8FFF) {
    TempFolder folder;
    const auto hostPath = folder.File("host");
    WriteFile(hostPath, HostBytes(256));
    WriteFile(folder.File("src"), Bytes{1, 2, 3});
    CKaldo archive;
    ASSERT_EQ(archive.Open(hostPath, true), 2);
    for (int i = 0; i < 4095; ++i) {
        ASSERT_EQ(archive.AddEmptyFile("", "f" + std::to_string(i)), 0);
    }
    // 4,095 is the largest count that the low 12 bits of the flags can hold, so one more new name
    // is refused. "f7" exists already and is replaced in place, which needs no free entry.
    EXPECT_EQ(archive.AddEmptyFile("", "one more"), 1);
    EXPECT_EQ(archive.ImportFile("", folder.File("src"), "one more", std::nullopt, false, 0), 1);
    EXPECT_EQ(archive.ImportFile("", folder.File("src"), "f7", std::nullopt, false, 0), 0);
    ASSERT_EQ(archive.Save(), 0);
    const Bytes out = ReadFile(hostPath);
    const std::size_t root = 256 + 32;
    EXPECT_EQ(Le16(out, root + 73), 0x8FFF);
    // 204 steps of 20 hold 4,080 entries, too few for 4,095, so a 205th is needed, and Size
    // records the full room.
    EXPECT_EQ(Le32(out, root + 57), 205U * 1580U); // the table grew 20 entries at a time
    CKaldo reread;
    ASSERT_EQ(reread.Open(hostPath, false), 0);
    EXPECT_EQ(reread.Root().Count(), 4095U);
    EXPECT_EQ(reread.ExportFile("", "f7"), (Bytes{1, 2, 3}));
}

} // namespace
