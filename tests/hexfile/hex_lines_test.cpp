/*
 * Checks how hex text is cut into lines, from memory and from an open file. A reader is rewound
 * first and then drained with NextLine until it returns false. The two rule sets differ at a lone
 * CR and at an empty line: TextFile carries on where ArchiveCopy drops the rest of the line or
 * ends the text.
 */
#include "hexfile/hex_lines.h"
#include "platform/unique_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnwick::THexLineReader;
using tarnwick::THexLineRules;

// An unnamed file that goes with its owner.
tarnwick::UniqueFile OpenTemporaryFile() {
    // The tests write to this stream and then read it back through the same handle, so the reader
    // must be rewound between the two.
    return tarnwick::UniqueFile(std::tmpfile()); // NOLINT(cppcoreguidelines-owning-memory)
}

std::vector<std::string> AllLines(THexLineReader reader) {
    std::vector<std::string> lines;
    EXPECT_TRUE(reader.Rewind());
    std::string_view line;
    while (reader.NextLine(line)) {
        // Copies the text out of the view, so the result does not depend on what the next NextLine
        // call does to it.
        lines.emplace_back(line);
    }
    return lines;
}

struct TLineCase {
    const char* name;
    std::string text;
    std::vector<std::string> fileLines;
    std::vector<std::string> archiveLines;
};

TEST(HexLines, TextFileAndArchiveRules) {
    // 254 characters is the longest line. The closing c of the longer string shows where the cut
    // falls: 254 letters b form one line and c becomes the next.
    const std::string c254(254, 'a');
    const std::string c255 = std::string(254, 'b') + "c";
    // The NUL case passes its length, 9, because a plain literal would stop at the NUL. The reader
    // drops cd after it but goes on with ef.
    const TLineCase cases[] = {
        {"LF", "ab\ncd\n", {"ab", "cd"}, {"ab", "cd"}},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}, {"ab", "cd"}},
        {"no final line feed", "ab\ncd", {"ab", "cd"}, {"ab", "cd"}},
        {"lone CR", "ab\rcd\n", {"ab\rcd"}, {"ab"}},
        {"empty line", "ab\n\ncd\n", {"ab", "", "cd"}, {"ab"}},
        {"254 characters", c254 + "\n" + "x\n", {c254, "x"}, {c254, "x"}},
        {"254 characters CR LF", c254 + "\r\n" + "x\r\n", {c254, "x"}, {c254, "x"}},
        {"255 characters",
         c255 + "\nx\n",
         {c255.substr(0, 254), "c", "x"},
         {c255.substr(0, 254), "c", "x"}},
        {"NUL ends the text", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}, {"ab", "ef"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AllLines(THexLineReader::OfMemory(c.text, THexLineRules::TextFile)), c.fileLines)
            << c.name;
        EXPECT_EQ(AllLines(THexLineReader::OfMemory(c.text, THexLineRules::ArchiveCopy)),
                  c.archiveLines)
            << c.name;

        const tarnwick::UniqueFile file = OpenTemporaryFile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), file.get()), c.text.size());
        EXPECT_EQ(AllLines(THexLineReader::OfFile(file.get())), c.fileLines) << c.name << " (file)";
    }
}

TEST(HexLines, LongFileAcrossReadChunks) {
    // Lines of varied length so that line ends fall everywhere across the reader's chunks.
    std::string text;
    std::vector<std::string> expected;
    // Lengths run from 0 to 299, so some lines exceed the limit: one of 299 characters is expected
    // as pieces of 254 and 45.
    for (int k = 0; k < 20000; ++k) {
        std::string line(static_cast<std::size_t>(k % 300), static_cast<char>('A' + k % 26));
        text += line + (k % 3 == 0 ? "\r\n" : "\n");
        while (line.size() > THexLineReader::MaxLineLength) {
            expected.push_back(line.substr(0, THexLineReader::MaxLineLength));
            line = line.substr(THexLineReader::MaxLineLength);
        }
        expected.push_back(line);
    }
    const tarnwick::UniqueFile file = OpenTemporaryFile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.get()), text.size());
    THexLineReader reader = THexLineReader::OfFile(file.get());
    EXPECT_EQ(AllLines(reader), expected);
    EXPECT_EQ(AllLines(THexLineReader::OfMemory(text, THexLineRules::TextFile)), expected);
}

TEST(HexLines, LineNumberCountsEveryLine) {
    THexLineReader reader = THexLineReader::OfMemory("a\n\nb\n", THexLineRules::TextFile);
    ASSERT_TRUE(reader.Rewind());
    std::string_view line;
    int count = 0;
    while (reader.NextLine(line)) {
        ++count;
        EXPECT_EQ(reader.LineNumber(), static_cast<std::uint64_t>(count));
    }
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(reader.Rewind());
    EXPECT_EQ(reader.LineNumber(), 0U);
}

} // namespace
