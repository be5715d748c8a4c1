#pragma once

#include "hexfile/hex_file.h"
#include "hexfile/hex_lines.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace tarnwick {

// Read results of ReadRecords besides 0 (success) and a positive error code.
constexpr std::int32_t ReadNoImage = -1;  // the image has no bytes
constexpr std::int32_t ReadNoAccess = -2; // the text could not be positioned at its start
constexpr std::int32_t ReadUnexpectedEnd = -3;

// Classes in bits 16-31 of a positive read result, in place of a character position.
constexpr std::int32_t ClassCountMismatch = 0x4000;
constexpr std::int32_t ClassUnknownRecordType = 0x5000;
constexpr std::int32_t ClassChecksum = 0x6000;
constexpr std::int32_t ClassAddressOverflow = 0x7000;

// Reads an Intel HEX or Motorola S-record file into the image (format taken from the first
// record). 0 on success; 1 on failure with MessageText set.
int LoadHex(THexFile& image, const std::filesystem::path& path);
// The same for a text that is already at hand, for instance a firmware file held in memory.
int LoadHex(THexFile& image, THexLineReader& lines);

// What LoadHex makes of a read result of ReadRecords (lineNumber: the last line read):
// the page marks on success, else the loader's message. 0 on success; 1 on failure with
// MessageText set.
int FinishLoad(THexFile& image, std::int32_t readResult, std::uint64_t lineNumber);

// Reads records into the image: 0 success; ReadNoImage, ReadNoAccess, ReadUnexpectedEnd; or
// a positive value with the line number in bits 0-15 (its low 16 bits beyond line 65535) and
// in bits 16-31 the character position of the field that could not be read, or a class.
std::int32_t ReadRecords(THexFile& image, THexLineReader& lines);

// Writes the image as Intel HEX with CR LF line ends, replacing path only once the whole file
// is written. 0 on success; 1 on failure with MessageText set.
int StoreHex(THexFile& image, const std::filesystem::path& path);
// Writes the image's records to an open file: 0 success, 1 a write failed.
int WriteRecords(const THexFile& image, std::FILE* file);

} // namespace tarnwick
