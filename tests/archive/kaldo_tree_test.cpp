/*
 * Exercises CKaldo's tree in memory: looking up paths, exporting, importing, replacing, clearing,
 * and saving entries below the root. The KaldoTree tests start from an archive assembled byte by
 * byte, so reading is checked against something CKaldo did not write, and CheckLayout walks a
 * saved file without CKaldo's help. Four of the KaldoImport tests never open a host, since files
 * held in memory can be added and exported without one.
 */
#include "archive/kaldo.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using namespace archive_test;
using tarnwick::CKaldo;
using tarnwick::KALDO_FILE;

struct TreeArchive {
    Bytes file;
    Bytes fw;    // "\fw.hex", raw
    Bytes inner; // "\KALDO\inner.mot", compressed
    Bytes deep;  // "\KALDO\sub\deep", raw
};

// root: fw.hex, KALDO/ { inner.mot, sub/ { deep } }, laid out depth-first.
TreeArchive BuildTree() {
    TreeArchive t;
    t.fw = Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    t.inner = MixedBytes(3000, 300);
    t.deep = Bytes{'d', 'e', 'e'};
    Bytes packed(compressBound(t.inner.size()));
    uLongf packedLength = packed.size();
    EXPECT_EQ(compress(packed.data(), &packedLength, t.inner.data(), t.inner.size()), Z_OK);
    packed.resize(packedLength);
    const auto p = static_cast<std::uint32_t>(packedLength);
    const auto innerSize = static_cast<std::uint32_t>(t.inner.size());

    t.file = Bytes(512, 0x55);
    Append(t.file, SignatureBytes());
    // Offsets count from the end of the signature. The root's table fills 79 to 237, the 10 bytes
    // of fw.hex end at 247 and KALDO's two entries at 405; then come the p packed bytes of
    // inner.mot, sub's single entry of 79 and the data of deep at 405 + p + 79. The Append calls
    // must keep this order, or the written offsets no longer fit.
    Append(t.file, Record("", 79, 0, 0, 0, 0x8002));
    Append(t.file, Record("fw.hex", 237, 10, 0, 11, 0));
    Append(t.file, Record("KALDO", 247, 158, 0, 12, 0x8002));
    Append(t.file, t.fw);
    Append(t.file, Record("inner.mot", 405, innerSize, p, 13, 0));
    Append(t.file, Record("sub", 405 + p, 79, 0, 14, 0x8001));
    Append(t.file, packed);
    Append(t.file, Record("deep", 405 + p + 79, 3, 0, 15, 0));
    Append(t.file, t.deep);
    return t;
}

// Checks that every Offset in a saved archive names the place the depth-first layout
// puts that entry's table or data, and returns the archive's length after the header.
std::size_t CheckLayout(const Bytes& out, std::size_t rel) {
    std::size_t at = 79; // the root's child table follows the root entry
    // The lambda gets itself as self, since it has no name inside its own body. at is shared by
    // the whole walk and holds the next free place: a file moves it by its stored length, a
    // directory by its whole table before the children are visited. With two entries the root
    // moves it from 79 to 237.
    auto walk = [&](auto&& self, std::size_t record) -> void {
        const std::uint16_t flags = Le16(out, rel + record + 73);
        EXPECT_EQ(Le32(out, rel + record + 53), at) << "entry at " << record;
        if ((flags & 0x8000) == 0) {
            const std::uint32_t packed = Le32(out, rel + record + 61);
            // PackedSize 0 means that the data is stored raw and Size is its length. An empty file
            // moves nothing, so whatever follows has the same offset.
            at += packed != 0 ? packed : Le32(out, rel + record + 57);
            return;
        }
        const std::size_t table = at;
        const std::size_t count = flags & 0xFFF;
        at += 79 * count;
        for (std::size_t i = 0; i < count; ++i) {
            self(self, table + 79 * i);
        }
    };
    walk(walk, 0);
    return at;
}

class KaldoTree : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = BuildTree();
        WriteFile(host_, tree_.file);
        // A fatal failure in SetUp keeps the test body from running on a tree that did not open.
        ASSERT_EQ(archive_.Open(host_, false), 0);
        ASSERT_EQ(archive_.BaseOffset(), 512);
    }
    // The indices lead down from the root, so {1, 0} is the first child of its second child. An
    // empty list gives the root itself.
    KALDO_FILE* Entry(std::initializer_list<std::size_t> indices) {
        KALDO_FILE* e = &archive_.Root();
        for (auto i : indices) {
            e = &e->Children.at(i);
        }
        return e;
    }

    // folder_ must stay ahead of host_, whose initialiser uses it, because members are built in
    // the order of declaration.
    TempFolder folder_;
    std::filesystem::path host_ = folder_.File("host");
    TreeArchive tree_;
    CKaldo archive_;
};

TEST_F(KaldoTree, PathsWalkTheTree) {
    KALDO_FILE* root = Entry({});
    KALDO_FILE* fw = Entry({0});
    KALDO_FILE* kaldo = Entry({1});
    KALDO_FILE* inner = Entry({1, 0});
    KALDO_FILE* sub = Entry({1, 1});
    KALDO_FILE* deep = Entry({1, 1, 0});
    struct PathCase {
        const char* path;
        KALDO_FILE* directory; // FindDirectory from the root
        KALDO_FILE* entry;     // FindEntry from the root
    };
    // A backslash at either end is ignored, and case counts. FindDirectory stops at the last
    // directory when the path meets a file, so "\fw.hex" gives the root. FindEntry gives a file
    // that lies directly in the starting directory and ends the path; further down it gives the
    // directory holding the file, so "\KALDO\inner.mot" gives KALDO. An unknown first name gives
    // null.
    const PathCase cases[] = {
        {"", root, root},
        {"\\", root, root},
        {"KALDO", kaldo, kaldo},
        {"\\KALDO", kaldo, kaldo},
        {"\\KALDO\\", kaldo, kaldo},
        {"\\KALDO\\sub", sub, sub},
        {"\\fw.hex", root, fw},
        {"fw.hex\\more", root, nullptr},
        {"\\KALDO\\inner.mot", kaldo, kaldo},
        {"\\KALDO\\inner.mot\\x", kaldo, kaldo},
        {"\\kaldo", nullptr, nullptr},
        {"\\nope\\sub", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(archive_.FindDirectory(nullptr, c.path), c.directory);
        EXPECT_EQ(archive_.FindEntry(nullptr, c.path), c.entry);
    }
    EXPECT_EQ(archive_.FindDirectory(fw, ""), nullptr);
    // Counted from KALDO, deep is one level further down, so the result is its directory and not
    // the file.
    EXPECT_EQ(archive_.FindEntry(kaldo, "sub\\deep"), sub);

    EXPECT_EQ(archive_.FindFile("\\KALDO", "inner.mot"), inner);
    EXPECT_EQ(archive_.FindFile("\\KALDO\\sub", "deep"), deep);
    // FindFile looks in the named directory without searching those below it, and does not accept
    // a directory as the file.
    EXPECT_EQ(archive_.FindFile("", "inner.mot"), nullptr);
    EXPECT_EQ(archive_.FindFile("", "KALDO"), nullptr);
    EXPECT_EQ(archive_.FindFile("\\nope", "fw.hex"), nullptr);
    EXPECT_EQ(archive_.FindChild(nullptr, "KALDO"), kaldo);
    EXPECT_EQ(archive_.FindChild(fw, "x"), nullptr);
}

TEST_F(KaldoTree, ExportReadsRootAndKaldoFolder) {
    EXPECT_EQ(archive_.ExportFile("", "fw.hex"), tree_.fw);
    EXPECT_EQ(archive_.ExportFile("\\KALDO", "inner.mot"), tree_.inner);
    EXPECT_EQ(archive_.ExportFile("KALDO\\sub", "deep"), tree_.deep);
    EXPECT_EQ(archive_.ExportFile("", "inner.mot"), std::nullopt);
    EXPECT_EQ(archive_.ExportFile("", "KALDO"), std::nullopt);

    // Opened without data, the first export reads the stored bytes from the host.
    CKaldo lazy;
    ASSERT_EQ(lazy.Open(host_, true), 0);
    EXPECT_FALSE(lazy.FindFile("\\KALDO", "inner.mot")->Data.has_value());
    EXPECT_EQ(lazy.ExportFile("\\KALDO", "inner.mot"), tree_.inner);
    // The export leaves the stored bytes in the entry, which then looks as if it had been opened
    // with its data.
    EXPECT_TRUE(lazy.FindFile("\\KALDO", "inner.mot")->Data.has_value());
    EXPECT_EQ(lazy.ExportFile("\\KALDO\\sub", "deep"), tree_.deep);
}

TEST_F(KaldoTree, DirectoriesRefuseFilesOfTheirName) {
    WriteFile(folder_.File("src"), Bytes{1});
    // An import gives 1 for a name held by a directory, for a folder that does not exist and for a
    // missing source. Missing folders are not created on the way, and the last two checks show
    // that a refusal changes neither the tree nor the counter.
    EXPECT_EQ(archive_.ImportFile("", folder_.File("src"), "KALDO", std::nullopt, false, 0), 1);
    EXPECT_EQ(archive_.AddEmptyFile("", "KALDO"), 1);
    EXPECT_EQ(archive_.AddEmptyFile("\\nope", "x"), 1);
    EXPECT_EQ(archive_.ImportFile("\\nope", folder_.File("src"), "x", std::nullopt, false, 0), 1);
    EXPECT_EQ(archive_.ImportFile("", folder_.File("missing"), "x", std::nullopt, false, 0), 1);
    EXPECT_EQ(archive_.AddedCount(), 0);
    EXPECT_EQ(archive_.Root().Count(), 2U);
}

TEST_F(KaldoTree, NestedTreeSavesDepthFirst) {
    WriteFile(folder_.File("src"), MixedBytes(400, 400));
    ASSERT_EQ(archive_.AddEmptyFile("\\KALDO", "added"), 0);
    ASSERT_EQ(archive_.ImportFile("\\KALDO\\sub", folder_.File("src"), "more", 5, false, 400), 0);
    ASSERT_EQ(archive_.Save(), 0);
    const Bytes out = ReadFile(host_);
    // CheckLayout returns the place where the last data ends, so equality also shows that no bytes
    // trail behind the archive.
    EXPECT_EQ(out.size() - 512 - 32, CheckLayout(out, 512 + 32));
    // A directory read from a file records exactly its table; one that grew records
    // the 1,580-byte step.
    const std::size_t kaldoRecord = 512 + 32 + 79 + 79;
    // KALDO came from the file with room for its two entries, 158 bytes. The third needs a step of
    // 20 more, so Size becomes 1,738 while the flags count 3 entries in use.
    EXPECT_EQ(Le32(out, kaldoRecord + 57), 158U + 1580U);
    EXPECT_EQ(Le16(out, kaldoRecord + 73), 0x8003);

    CKaldo reread;
    ASSERT_EQ(reread.Open(host_, false), 0);
    EXPECT_EQ(reread.ExportFile("\\KALDO", "inner.mot"), tree_.inner);
    EXPECT_EQ(reread.ExportFile("\\KALDO\\sub", "more"), MixedBytes(400, 400));
    EXPECT_EQ(reread.ExportFile("\\KALDO\\sub", "deep"), tree_.deep);
    EXPECT_EQ(reread.ExportFile("\\KALDO", "added"), Bytes{});
}

TEST(KaldoImport, CompressionRuleFollowsGivenSize) {
    struct ImportCase {
        const char* what;
        Bytes content;
        std::uint64_t givenSize;
        bool packed;
    };
    // A given size above 100 lets the import try packing, and the packed form is kept when it
    // saves space, which 101 random bytes do not allow. A given size of 0 makes the import measure
    // the file, and then even 10,000 zero bytes stay raw.
    const ImportCase cases[] = {
        {"100 bytes stay raw", Bytes(100, 0), 100, false},
        {"101 compressible bytes pack", Bytes(101, 0), 101, true},
        {"101 random bytes stay raw", MixedBytes(101, 101), 101, false},
        {"a measured file stays raw", Bytes(10'000, 0), 0, false},
        {"an empty measured file", Bytes{}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder.File("src"), c.content);
        CKaldo archive;
        ASSERT_EQ(archive.ImportFile("", folder.File("src"), "f", 42, false, c.givenSize), 0);
        const KALDO_FILE* f = archive.FindFile("", "f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Size, c.content.size());
        EXPECT_EQ(f->Time, 42U);
        EXPECT_EQ(f->PackedSize != 0, c.packed);
        if (c.packed) {
            EXPECT_LE(f->PackedSize, c.content.size());
        }
        // Data holds the stored form, so its length is PackedSize for a packed file and Size for a
        // raw one.
        EXPECT_EQ(f->Data->size(), f->StoredLength());
        EXPECT_EQ(archive.ExportFile("", "f"), c.content);
    }
}

TEST(KaldoImport, SizeLimitIs5242880Bytes) {
    TempFolder folder;
    WriteFile(folder.File("limit"), Bytes(5'242'880, 'x'));
    WriteFile(folder.File("over"), Bytes(5'242'881, 'x'));
    struct LimitCase {
        const char* file;
        std::uint64_t givenSize;
        bool tooLarge;
        int result;
    };
    // 5,242,880 itself is allowed, and one byte more is refused whether the size is given or
    // measured. The flag refuses the import even when the given size is within the limit. A
    // refused import leaves no entry behind.
    const LimitCase cases[] = {
        {"limit", 5'242'880, false, 0}, {"over", 5'242'881, false, 1}, {"limit", 0, false, 0},
        {"over", 0, false, 1},          {"limit", 5'242'880, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.givenSize));
        CKaldo archive;
        EXPECT_EQ(
            archive.ImportFile("", folder.File(c.file), "f", std::nullopt, c.tooLarge, c.givenSize),
            c.result);
        EXPECT_EQ(archive.Root().Count(), c.result == 0 ? 1U : 0U);
        if (c.result == 0) {
            // Export unpacks (or copies) a file of the largest size as well.
            EXPECT_EQ(archive.ExportFile("", "f"), Bytes(5'242'880, 'x'));
        }
    }
}

TEST(KaldoImport, SameNameReplacesInPlace) {
    TempFolder folder;
    WriteFile(folder.File("one"), Bytes(200, 1));
    WriteFile(folder.File("two"), Bytes(20, 2));
    WriteFile(folder.File("three"), MixedBytes(300, 300));
    CKaldo archive;
    ASSERT_EQ(archive.ImportFile("", folder.File("one"), "a", 1, false, 200), 0);
    ASSERT_EQ(archive.ImportFile("", folder.File("two"), "b", 2, false, 20), 0);
    // The first "a" was packed and its successor is stored raw, so PackedSize has to go back to 0.
    // If the old value stayed, the raw bytes would be taken for a stream.
    ASSERT_EQ(archive.ImportFile("", folder.File("three"), "a", 3, false, 300), 0);
    ASSERT_EQ(archive.Root().Count(), 2U);
    EXPECT_EQ(archive.Root().Children[0].NameText(), "a");
    EXPECT_EQ(archive.Root().Children[0].Time, 3U);
    EXPECT_EQ(archive.Root().Children[0].PackedSize, 0U);
    EXPECT_EQ(archive.ExportFile("", "a"), MixedBytes(300, 300));
    // A replacement counts like any other import, so the counter is 3 while the tree has two
    // entries.
    EXPECT_EQ(archive.AddedCount(), 3);

    // Adding an empty file under an existing file's name changes nothing.
    ASSERT_EQ(archive.AddEmptyFile("", "b"), 0);
    EXPECT_EQ(archive.Root().Count(), 2U);
    EXPECT_EQ(archive.Root().Children[1].Time, 2U);
    EXPECT_EQ(archive.ExportFile("", "b"), Bytes(20, 2));
    EXPECT_EQ(archive.AddedCount(), 3);
}

TEST(KaldoImport, LongNamesAreCutTo52Bytes) {
    TempFolder folder;
    WriteFile(folder.File("src"), Bytes{9});
    // The name field on disk has 53 bytes, and a name may use 52 of them, which leaves one for a
    // closing zero.
    const std::string longName(60, 'n');
    const std::string cut(52, 'n');
    CKaldo archive;
    ASSERT_EQ(archive.AddEmptyFile("", longName), 0);
    // FindChild compares the whole given name, so the same long name adds again.
    ASSERT_EQ(archive.AddEmptyFile("", longName), 0);
    ASSERT_EQ(archive.ImportFile("", folder.File("src"), longName, std::nullopt, false, 0), 0);
    ASSERT_EQ(archive.Root().Count(), 3U);
    for (const auto& child : archive.Root().Children) {
        EXPECT_EQ(child.NameText(), cut);
    }
    // FindChild compares all 60 bytes and finds nothing, while FindFile does reach the cut name.
    // Three entries share that name and the first one wins, so the export gives the empty file and
    // not the imported byte 9.
    EXPECT_EQ(archive.FindChild(nullptr, longName), nullptr);
    EXPECT_EQ(archive.FindChild(nullptr, cut), &archive.Root().Children[0]);
    EXPECT_EQ(archive.FindFile("", longName), &archive.Root().Children[0]);
    EXPECT_EQ(archive.ExportFile("\\", longName), Bytes{});

    // A cut never splits a UTF-8 character: 51 bytes and a two-byte "é" keep 51.
    const std::string accented = std::string(51, 'a') + "\xC3\xA9" + "z";
    ASSERT_EQ(archive.AddEmptyFile("", accented), 0);
    EXPECT_EQ(archive.Root().Children[3].NameText(), std::string(51, 'a'));
}

TEST(KaldoImport, ClearLeavesAnEmptyRootWithRoomFor20) {
    TempFolder folder;
    WriteFile(folder.File("host"), Bytes(10, 1));
    CKaldo archive;
    // A new object already has this root: a directory without children and with room for 20
    // entries, 20 * 79 = 1,580 bytes.
    EXPECT_EQ(archive.Root().Flags, 0x8000);
    EXPECT_EQ(archive.Root().Size, 1580U);
    ASSERT_EQ(archive.Open(folder.File("host"), false), 2);
    ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
    archive.Clear();
    EXPECT_EQ(archive.Root().Count(), 0U);
    EXPECT_EQ(archive.Root().Flags, 0x8000);
    EXPECT_EQ(archive.Root().Size, 1580U);
    // Clear resets the tree alone. Path, base and the count of additions stay, so a later Save
    // still knows where to write.
    EXPECT_EQ(archive.BaseOffset(), 10);
    EXPECT_EQ(archive.Path(), folder.File("host"));
    EXPECT_EQ(archive.AddedCount(), 1);
}

TEST(KaldoImport, OpeningAHostWithoutArchiveForgetsTheTreeOpenedBefore) {
    TempFolder folder;
    WriteFile(folder.File("updater"), Bytes(300, 1));
    WriteFile(folder.File("plain"), Bytes(10, 1));
    CKaldo writer;
    ASSERT_EQ(writer.Open(folder.File("updater"), false), 2);
    ASSERT_EQ(writer.AddEmptyFile("", "261215a_ZUT.exe"), 0);
    ASSERT_EQ(writer.Save(), 0);

    CKaldo archive;
    ASSERT_EQ(archive.Open(folder.File("updater"), false), 0);
    ASSERT_EQ(archive.Root().Count(), 1U);
    // The same object is opened again on another host. If the old tree stayed, a Save would write
    // the updater's entry into the plain file.
    EXPECT_EQ(archive.Open(folder.File("plain"), false), 2);
    EXPECT_EQ(archive.Root().Count(), 0U);
    EXPECT_EQ(archive.Root().Flags, 0x8000);
    EXPECT_EQ(archive.Root().Size, 1580U);
    EXPECT_FALSE(archive.ExportFile("\\", "261215a_ZUT.exe").has_value());
}

} // namespace
