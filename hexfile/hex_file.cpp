/*
 * Keeps the image bytes, the map of pages in use and two fixed text buffers. Resize replaces the
 * bytes with erased ones, a reader fills them, and ComputePageMarks derives the map from the
 * result. Changing the bytes does not update the map, so it has to be recomputed afterwards.
 */
#include "hexfile/hex_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tarnwick {

namespace {

std::string_view TextUpToNul(const std::array<char, 256>& text) {
    const auto* end = std::find(text.begin(), text.end(), '\0');
    return {text.data(), static_cast<std::size_t>(end - text.begin())};
}

} // namespace

THexFile::THexFile(std::uint32_t size) {
    Resize(size);
}

void THexFile::Resize(std::uint32_t size) {
    Bytes = {};
    Length = 0;
    try {
        Bytes.assign(size, 0xFF);
        // Set only once the bytes exist, so a failed request leaves an empty image with Length
        // still 0.
        Length = size;
    } catch (const std::bad_alloc&) {
        Bytes = {};
    } catch (const std::length_error&) {
        Bytes = {};
    }
}

int THexFile::ComputePageMarks(int pageSize) {
    if (pageSize <= 0) {
        return -1;
    }
    const auto page = static_cast<std::size_t>(pageSize);
    const std::size_t length = Bytes.size();
    UsedPages = 0;
    MarkPageSize = pageSize;
    // Rounds up so that a short last page counts: 100 bytes in pages of 16 give 115 / 16 = 7
    // pages, the last covering bytes 96 to 99.
    const std::size_t count = (length + page - 1) / page;
    if (count > static_cast<std::size_t>(INT32_MAX)) {
        return -1;
    }
    PageCount = static_cast<std::int32_t>(count);
    try {
        PageMarks.assign(count, 0);
    } catch (const std::bad_alloc&) {
        PageMarks = {};
        return -1;
    }
    int used = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const std::size_t begin = p * page;
        const std::size_t end = std::min(begin + page, length);
        const bool hasData = std::any_of(Bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                         Bytes.begin() + static_cast<std::ptrdiff_t>(end),
                                         [](std::uint8_t b) { return b != 0xFF; });
        if (hasData) {
            PageMarks[p] = 1;
            ++used;
        }
    }
    UsedPages = used;
    return used;
}

std::string_view THexFile::Message() const {
    return TextUpToNul(MessageText);
}

std::string_view THexFile::Header() const {
    return TextUpToNul(HeaderText);
}

void THexFile::SetMessage(std::string_view text) {
    // One byte stays reserved for the NUL, so at most 255 characters are kept.
    const std::size_t n = std::min(text.size(), MessageText.size() - 1);
    std::memcpy(MessageText.data(), text.data(), n);
    MessageText[n] = '\0';
}

} // namespace tarnwick
