#pragma once

#include "platform/file_read.h"

#include <filesystem>
#include <optional>

namespace tarnwick {

// An EEPROM range as the EEPROM jobs take it: first address and byte count. The count
// may be 0 or negative for a write (the job then writes nothing), and 0 for a read.
struct EeRange {
    int From = 0;
    int Count = 0;
};

// The range rules of the EEPROM read tool (ER): the range from..to is inclusive and
// is cut at the end of the EEPROM of eeSize bytes. No value means nothing is posted.
std::optional<EeRange> EeReadRange(int from, int to, int eeSize);

// The range rules of the EEPROM write tool (EW): nothing is posted when the range
// starts at or beyond the end of the EEPROM; otherwise as for ER, except that an end
// below the start still posts its count of zero or less.
std::optional<EeRange> EeWriteRange(int from, int to, int eeSize);

// The file an EEPROM upload writes, read once by the front end: at most as many bytes as the
// link's EEPROM transfer buffer holds, and the file's length.
FileContents ReadEeUploadFile(const std::filesystem::path& path);

} // namespace tarnwick
