#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tarnwick {

// How a text is cut into lines before the record reader sees them.
enum class THexLineRules {
    // A file read line by line: a line ends at a line feed, a carriage return right before
    // the line feed is dropped (so CR LF files read exactly like LF files).
    TextFile,
    // A firmware file copied out of the program's archive into memory: a line ends at a
    // line feed, a carriage return ends the line's text, and an empty line ends the input.
    ArchiveCopy,
};

// The lines of a HEX or S-record text, from an open file or from memory. At most 254
// characters form a line; longer text continues as the next line. A line's text ends at a
// NUL byte, as the records are read as C text.
class THexLineReader {
public:
    static constexpr std::size_t MaxLineLength = 254;

    // Lines of an open file, read from its start. The file is not owned.
    static THexLineReader OfFile(std::FILE* file);
    // Lines of a text in memory, which must outlive the reader.
    static THexLineReader OfMemory(std::string_view text,
                                   THexLineRules rules = THexLineRules::ArchiveCopy);

    // Positions the reader at the start of its text; false when that is not possible.
    bool Rewind();
    // The next line, valid until the next call; false when the input has ended.
    bool NextLine(std::string_view& line);
    // Number of lines handed out so far: the number of the last line.
    std::uint64_t LineNumber() const { return lineNumber_; }
    // True when reading the file failed (as opposed to reaching its end).
    bool ReadFailed() const { return readFailed_; }

private:
    THexLineReader() = default;
    const char* Data() const { return file_ != nullptr ? buffer_.data() : memory_.data(); }
    void Refill();
    bool NextFileLine(std::string_view& line);
    bool NextArchiveLine(std::string_view& line);

    std::FILE* file_ = nullptr;
    THexLineRules rules_ = THexLineRules::TextFile;
    std::string_view memory_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEof_ = true;
    bool ended_ = false;
    bool readFailed_ = false;
    std::uint64_t lineNumber_ = 0;
};

} // namespace tarnwick
