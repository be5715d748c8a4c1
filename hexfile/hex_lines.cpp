/*
 * Cuts a text into lines without copying them: a line is a view into the file buffer or into the
 * caller's memory. NextLine tops up the buffer, lets the function for the chosen rules find the
 * line and advance pos_, then cuts the text at a NUL and counts it. The unread text lies between
 * pos_ and end_. Once the input has ended, NextLine keeps returning false until Rewind.
 */
#include "hexfile/hex_lines.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

constexpr std::size_t ChunkSize = std::size_t{64} * 1024;
// Enough text to hold a whole line with its CR LF, so one search decides where it ends.
constexpr std::size_t LookAhead = THexLineReader::MaxLineLength + 2;

std::string_view CutAtNul(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) {
        return text;
    }
    return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
}

} // namespace

THexLineReader THexLineReader::OfFile(std::FILE* file) {
    THexLineReader reader;
    reader.file_ = file;
    reader.rules_ = THexLineRules::TextFile;
    reader.buffer_.resize(ChunkSize + LookAhead);
    reader.atEof_ = false;
    return reader;
}

THexLineReader THexLineReader::OfMemory(std::string_view text, THexLineRules rules) {
    THexLineReader reader;
    reader.rules_ = rules;
    reader.memory_ = text;
    // atEof_ keeps its initial true, which makes Refill return at once for a text in memory.
    reader.end_ = text.size();
    return reader;
}

bool THexLineReader::Rewind() {
    lineNumber_ = 0;
    pos_ = 0;
    ended_ = false;
    readFailed_ = false;
    if (file_ == nullptr) {
        end_ = memory_.size();
        return true;
    }
    end_ = 0;
    atEof_ = false;
    // fseek clears the end-of-file flag but not the error flag, which Refill would later take for
    // a new failure.
    std::clearerr(file_);
    return std::fseek(file_, 0, SEEK_SET) == 0;
}

void THexLineReader::Refill() {
    if (atEof_ || end_ - pos_ >= LookAhead) {
        return;
    }
    const std::size_t kept = end_ - pos_;
    // Moving the unread rest to the front overwrites the previous line's text, which is why a line
    // is valid only until the next call.
    std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    while (end_ < buffer_.size()) {
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0) {
            atEof_ = true;
            // A read of 0 bytes means either the end or an error. Bytes read before it are still
            // handed out as lines.
            readFailed_ = std::ferror(file_) != 0;
            break;
        }
        if (end_ >= LookAhead) {
            break;
        }
    }
}

bool THexLineReader::NextLine(std::string_view& line) {
    if (ended_) {
        return false;
    }
    Refill();
    if (pos_ >= end_) {
        ended_ = true;
        return false;
    }
    const bool got = rules_ == THexLineRules::TextFile ? NextFileLine(line) : NextArchiveLine(line);
    if (!got) {
        ended_ = true;
        return false;
    }
    // pos_ is already past the whole line, so text behind the NUL is dropped and does not become a
    // line.
    line = CutAtNul(line);
    ++lineNumber_;
    return true;
}

bool THexLineReader::NextFileLine(std::string_view& line) {
    const char* start = Data() + pos_;
    const std::size_t avail = end_ - pos_;
    const std::size_t scan = std::min(avail, LookAhead);
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', scan));
    if (lf != nullptr) {
        auto length = static_cast<std::size_t>(lf - start);
        if (length > 0 && start[length - 1] == '\r') {
            --length;
        }
        if (length <= MaxLineLength) {
            line = {start, length};
            pos_ += static_cast<std::size_t>(lf - start) + 1;
            return true;
        }
    }
    // No line end within reach: 300 characters come out as 254 and then 46, and count as two
    // lines.
    const std::size_t length = std::min(avail, MaxLineLength);
    line = {start, length};
    pos_ += length;
    return true;
}

bool THexLineReader::NextArchiveLine(std::string_view& line) {
    const char* start = Data() + pos_;
    const std::size_t avail = end_ - pos_;
    // One character more than a line may hold tells a line of exactly 254 from a longer one.
    const std::size_t scan = std::min(avail, MaxLineLength + 1);
    std::size_t length = 0;
    while (length < scan && start[length] != '\r' && start[length] != '\n') {
        ++length;
    }
    if (length > MaxLineLength) {
        line = {start, MaxLineLength};
        pos_ += MaxLineLength;
        return true;
    }
    if (length == 0) {
        return false;
    }
    line = {start, length};
    // Skips whatever follows a carriage return up to the line feed: "AB\rCD\nEF" gives "AB", then
    // "EF".
    const auto* lf = static_cast<const char*>(std::memchr(start + length, '\n', avail - length));
    pos_ = lf != nullptr ? static_cast<std::size_t>(lf - Data()) + 1 : end_;
    return true;
}

} // namespace tarnwick
