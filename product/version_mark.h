#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The version of a firmware: letter byte (bit 7 = the plus flag), day, month, year
// (2000 + value). Taken from the yymmdd-and-letter start of a file name, or from the
// file's date with the letter byte 0x40. All four bytes 0xFF = no mark.
using VersionMark = std::array<std::uint8_t, 4>;
inline constexpr std::size_t kMarkLetter = 0;
inline constexpr std::size_t kMarkDay = 1;
inline constexpr std::size_t kMarkMonth = 2;
inline constexpr std::size_t kMarkYear = 3;
inline constexpr VersionMark kNoVersionMark{0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint8_t kMarkPlusFlag = 0x80;
inline constexpr std::uint8_t kMarkFileDateLetter = 0x40;

// True when no byte of the mark is set (all 0xFF).
bool IsVersionMarkUnset(const VersionMark& mark);
// True when every byte of the mark is set (none is 0xFF).
bool IsVersionMarkComplete(const VersionMark& mark);

// A unit's serial number: random byte, test station number, second, minute, hour, day,
// month, year (2000 + value). Year 0xFF = no serial number.
using SerialNumber = std::array<std::uint8_t, 8>;
inline constexpr std::size_t kSerialRandom = 0;
inline constexpr std::size_t kSerialStation = 1;
inline constexpr std::size_t kSerialSecond = 2;
inline constexpr std::size_t kSerialMinute = 3;
inline constexpr std::size_t kSerialHour = 4;
inline constexpr std::size_t kSerialDay = 5;
inline constexpr std::size_t kSerialMonth = 6;
inline constexpr std::size_t kSerialYear = 7;

// Time of the last programming, seconds since 1970-01-01 00:00 UTC.
inline constexpr std::uint32_t kNeverProgrammed = 0xFFFFFFFFU;

// AppMode values of the process: the normal tool, a self-contained updater, a fuse tester.
inline constexpr int kAppModeNormal = 0;
inline constexpr int kAppModeUpdater = 1;
inline constexpr int kAppModeFuseTester = 2;

// The mark of a firmware file. nameText, when it has at least 7 bytes, is parsed instead
// of the file's name. Only the normal tool (appMode 0) falls back on the file's
// modification date (UTC); an updater consults no file.
VersionMark VersionMarkOfFile(const std::filesystem::path& path, std::string_view nameText,
                              int appMode);
// The same for a file already read, with the last-write time it had then (none when it
// could not be had); the file is not consulted again.
VersionMark VersionMarkOfFile(const std::filesystem::path& path,
                              const std::optional<std::time_t>& fileDate, std::string_view nameText,
                              int appMode);

// 1 when a is newer, -1 when b is newer, 0 when equal. An unset byte is older than any
// set one; the plus flag makes a mark newer than every letter of the same date.
int CompareVersionMarks(const VersionMark& a, const VersionMark& b);

// A serial number for a unit that has none, from the local time of now, the test
// station number and a random byte from the worker's generator.
SerialNumber NewSerialNumber(std::uint8_t randomByte, std::uint8_t stationNumber, std::time_t now);
// The same with the station's test-mode number read now and the current time.
SerialNumber NewSerialNumber(std::uint8_t randomByte);

// Display texts of the unit information; "none" for an unset value.
std::string SerialNumberText(const SerialNumber& serial);
std::string VersionMarkText(const VersionMark& mark);
std::string ProgrammedTimeText(std::uint32_t time);

} // namespace tarnwick
