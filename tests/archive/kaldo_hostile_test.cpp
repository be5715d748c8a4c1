/*
 * Feeds CKaldo damaged archives and checks that it answers with a result code or an empty export
 * instead of crashing or giving wrong bytes. Two tests cut or flip an archive that CKaldo wrote
 * itself, at each place behind the host; the others assemble archives by hand, with Archive
 * joining records and Packed making streams. Opening with data and opening the tree alone are both
 * tried, because missing data can stop the first at Open, while the second may not meet it until a
 * file is exported.
 */
#include "archive/kaldo.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using namespace archive_test;
using tarnwick::CKaldo;

// A multiple of 256, so no padding comes between host and signature, and entries begin at 256 + 32
// = 288.
constexpr std::size_t kHost = 256;

struct Sample {
    Bytes file;
    std::vector<std::pair<std::string, Bytes>> contents;
};

// A small archive written by the code under test: a compressed file, a raw one and
// an empty one behind a 256-byte host.
Sample WrittenSample() {
    TempFolder folder;
    Sample s;
    s.contents = {{"packed", MixedBytes(2000, 40)}, {"raw", MixedBytes(50, 50)}, {"empty", {}}};
    WriteFile(folder.File("host"), Bytes(kHost, 0xEE));
    CKaldo archive;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(archive.Open(folder.File("host"), true), 2);
    for (const auto& [name, bytes] : s.contents) {
        WriteFile(folder.File(name), bytes);
        EXPECT_EQ(archive.ImportFile("", folder.File(name), name, 1, false, bytes.size()), 0);
    }
    EXPECT_EQ(archive.Save(), 0);
    s.file = ReadFile(folder.File("host"));
    return s;
}

// Runs lookups, exports and an edit over whatever Open left: nothing may crash or
// read out of bounds, and an export either fails or yields exactly Size bytes. (Save
// on damaged trees runs in DamagedFieldsAreRejected; here it would cost an fsync for
// each of thousands of cases.)
void Exercise(CKaldo& archive, const Sample& s) {
    for (const auto& [name, bytes] : s.contents) {
        const auto* entry = archive.FindFile("", name);
        const auto out = archive.ExportFile("", name);
        if (out) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(out->size(), entry->Size);
        }
    }
    (void)archive.AddEmptyFile("", "added");
}

TEST(KaldoHostile, EveryTruncationIsRejectedCleanly) {
    const Sample s = WrittenSample();
    TempFolder folder;
    const auto path = folder.File("cut");
    for (std::size_t length = kHost; length < s.file.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(length));
        // Below 288 bytes the signature is incomplete and the file counts as a plain host, result
        // 2. From there on the archive is found but part of it is missing, result 3.
        const int expected = length < kHost + 32 ? 2 : 3;
        WriteFile(path, cut);
        CKaldo full;
        EXPECT_EQ(full.Open(path, false), expected);
        Exercise(full, s);

        WriteFile(path, cut);
        CKaldo tree;
        const int treeResult = tree.Open(path, true);
        // The root and its three entries end at 288 + 4 * 79 = 604. A cut behind that takes away
        // data but no entry, so opening the tree alone may succeed, and the export then has to
        // fail or give the exact bytes.
        EXPECT_TRUE(treeResult == expected || (expected == 3 && treeResult == 0)) << treeResult;
        for (const auto& [name, bytes] : s.contents) {
            const auto out = tree.ExportFile("", name);
            EXPECT_TRUE(!out || *out == bytes) << name;
        }
    }
}

TEST(KaldoHostile, EveryFlippedBitIsSurvived) {
    const Sample s = WrittenSample();
    TempFolder folder;
    const auto path = folder.File("flipped");
    for (std::size_t at = kHost; at < s.file.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(std::to_string(at) + "/" + std::to_string(bit));
            Bytes flipped = s.file;
            flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ (1U << bit));
            WriteFile(path, flipped);
            CKaldo archive;
            // The parity of the sum switches between the two ways of opening, so each of them
            // meets four of the eight bits in a byte.
            const int result = archive.Open(path, (at + bit) % 2 == 0);
            // With a changed signature the file is a plain host again. Behind it a flip may land
            // in a name or in data and pass Open unnoticed, so 0 is allowed as well as 3.
            if (at < kHost + 32) {
                EXPECT_EQ(result, 2);
            } else {
                EXPECT_TRUE(result == 0 || result == 3) << result;
            }
            Exercise(archive, s);
        }
    }
}

// Parts are joined in the given order and no offset is worked out, so the caller must set each
// record's Offset to suit, counted from the end of the signature.
Bytes Archive(const std::vector<Bytes>& parts) {
    Bytes out(kHost, 0x11);
    Append(out, SignatureBytes());
    for (const auto& p : parts) {
        Append(out, p);
    }
    return out;
}

Bytes Packed(const std::string& text) {
    // compressBound gives the most a stream can need. length goes in as that room and comes back
    // as the bytes used, and the rest is then dropped.
    Bytes packed(compressBound(text.size()));
    uLongf length = packed.size();
    EXPECT_EQ(
        compress(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size()),
        Z_OK);
    packed.resize(length);
    return packed;
}

// A root followed by `levels` directories, each holding the next (every one pointing
// back at the root's table, which a reader must not follow), and a file at the bottom.
Bytes NestedChain(std::size_t levels) {
    // The root is a directory too, so the chain has levels + 1 of them. With kMaxTreeDepth - 1
    // levels that makes kMaxTreeDepth directories, which Open still accepts in the cases below;
    // one more is refused.
    std::vector<Bytes> parts{Record("", 79, 79, 0, 0, 0x8001)};
    for (std::size_t i = 0; i < levels; ++i) {
        parts.push_back(Record("d", 79, 79, 0, 0, 0x8001));
    }
    parts.push_back(Record("f", 0, 2, 0, 0, 0));
    parts.push_back(Bytes{'o', 'k'});
    return Archive(parts);
}

TEST(KaldoHostile, DamagedFieldsAreRejected) {
    const Bytes hello = Packed("hello world");
    const auto p = static_cast<std::uint32_t>(hello.size());
    // Streams that really inflate to one byte more than an import stores, and far beyond.
    constexpr std::uint32_t kImportLimit = 5'242'880;
    const Bytes overLimit = Packed(std::string(kImportLimit + 1, 'x'));
    const auto o = static_cast<std::uint32_t>(overLimit.size());
    const Bytes bomb = Packed(std::string(64U << 20U, '\0'));
    const auto b = static_cast<std::uint32_t>(bomb.size());
    struct HostileCase {
        const char* what;
        Bytes file;
        int full;         // Open with data
        int treeOnly;     // Open without data
        bool exportsFile; // ExportFile("", "f") after a tree-only Open
    };
    // The root's table is at 79, so a single child's data begins at 158 and that of three children
    // at 316. A stream that disagrees with Size passes both ways of opening, because inflating
    // waits for the export: "hello world" has 11 bytes, and 12 and 10 miss it by one on each side.
    // An Offset past the end passes a full Open as well, since that reads the data in file order.
    const HostileCase cases[] = {
        {"root claims 4095 children", Archive({Record("", 79, 0, 0, 0, 0x8FFF)}), 3, 3, false},
        {"table shorter than its count",
         Archive({Record("", 79, 0, 0, 0, 0x8003), Record("f", 316, 0, 0, 0, 0)}), 3, 3, false},
        {"stored length 4 GiB",
         Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 5, 0xFFFFFFFF, 0, 0)}), 3, 0,
         false},
        {"Size far beyond what the stream can hold",
         [&] {
             auto a =
                 Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 0xFFFFFFFF, p, 0, 0)});
             Append(a, hello);
             return a;
         }(),
         0, 0, false},
        {"stream inflates to fewer bytes than Size",
         [&] {
             auto a = Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 12, p, 0, 0)});
             Append(a, hello);
             return a;
         }(),
         0, 0, false},
        {"stream inflates to more bytes than Size",
         [&] {
             auto a = Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 10, p, 0, 0)});
             Append(a, hello);
             return a;
         }(),
         0, 0, false},
        {"stream is not zlib",
         Archive(
             {Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 20, 4, 0, 0), Bytes{1, 2, 3, 4}}),
         0, 0, false},
        {"data offset past the end",
         Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 0xFFFFFFF0, 2, 0, 0, 0),
                  Bytes{'o', 'k'}}),
         0, 0, false},
        {"Size one above what an import stores, stream to match",
         [&] {
             // Size and stream agree here, so it is the limit that refuses the export.
             auto a = Archive(
                 {Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, kImportLimit + 1, o, 0, 0)});
             Append(a, overLimit);
             return a;
         }(),
         0, 0, false},
        {"Size at the limit, stream running on to 64 MiB",
         [&] {
             // Size is within the limit, but the stream goes on to 67,108,864 bytes, so Size alone
             // cannot decide whether the export succeeds.
             auto a = Archive(
                 {Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, kImportLimit, b, 0, 0)});
             Append(a, bomb);
             return a;
         }(),
         0, 0, false},
        {"PackedSize above what an import stores",
         Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 11, kImportLimit + 1, 0, 0)}),
         3, 0, false},
        {"matching stream",
         [&] {
             // The one case that exports. It shows that the refusals in the other cases do not
             // come from the way the records are put together.
             auto a = Archive({Record("", 79, 0, 0, 0, 0x8001), Record("f", 158, 11, p, 0, 0)});
             Append(a, hello);
             return a;
         }(),
         0, 0, true},
        {"root is a file", Archive({Record("", 79, 3, 0, 0, 0), Bytes{1, 2, 3}}), 0, 0, false},
        {"directories nested to the limit", NestedChain(CKaldo::kMaxTreeDepth - 1), 0, 0, false},
        {"directories nested past the limit", NestedChain(CKaldo::kMaxTreeDepth), 3, 3, false},
        {"directory chain to the end of the file", NestedChain(10'000), 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const auto path = folder.File("host");
        WriteFile(path, c.file);
        CKaldo full;
        EXPECT_EQ(full.Open(path, false), c.full);
        CKaldo tree;
        EXPECT_EQ(tree.Open(path, true), c.treeOnly);
        // The tree-only archive reads its data from the host at this point, so the export has to
        // come before full.Save(), which may rewrite that file.
        const auto out = tree.ExportFile("", "f");
        EXPECT_EQ(out.has_value(), c.exportsFile);
        if (out) {
            const std::string text = "hello world";
            EXPECT_EQ(*out, Bytes(text.begin(), text.end()));
        }
        (void)full.AddEmptyFile("", "x");
        (void)full.Save();
    }
}

TEST(KaldoHostile, RootThatIsAFileRefusesEdits) {
    TempFolder folder;
    WriteFile(folder.File("host"), Archive({Record("", 79, 3, 0, 0, 0), Bytes{1, 2, 3}}));
    CKaldo archive;
    ASSERT_EQ(archive.Open(folder.File("host"), false), 0);
    // The root's flags lack 0x8000, so even the empty path, which otherwise names the root, gives
    // no directory, and there is nowhere to add an entry.
    EXPECT_EQ(archive.FindDirectory(nullptr, ""), nullptr);
    EXPECT_EQ(archive.AddEmptyFile("", "x"), 1);
}

} // namespace
