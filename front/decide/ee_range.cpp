#include "front/decide/ee_range.h"

#include "link/czutchan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarnwick {

// Sums are formed in 64 bits: addresses come from the operator's text and may be as
// large as an int holds. A negative start (a wrapped number) never names an EEPROM
// address, so it posts nothing.
std::optional<EeRange> EeReadRange(int from, int to, int eeSize) {
    if (from < 0) {
        return std::nullopt;
    }
    std::int64_t count = std::int64_t{to} - from + 1;
    if (from + count > eeSize) {
        count = std::int64_t{eeSize} - from;
    }
    if (count < 0) {
        return std::nullopt;
    }
    return EeRange{from, static_cast<int>(count)};
}

std::optional<EeRange> EeWriteRange(int from, int to, int eeSize) {
    if (from < 0 || from >= eeSize) {
        return std::nullopt;
    }
    std::int64_t count = std::int64_t{to} - from + 1;
    if (from + count > eeSize) {
        count = std::int64_t{eeSize} - from;
    }
    // A wrapped, negative end may push the count below what an int holds; any count
    // of zero or less writes nothing, so the smallest int says the same.
    count = std::max<std::int64_t>(count, std::numeric_limits<int>::min());
    return EeRange{from, static_cast<int>(count)};
}

FileContents ReadEeUploadFile(const std::filesystem::path& path) {
    return ReadFileContents(path, CZUTchan::kEeBufferSize);
}

} // namespace tarnwick
