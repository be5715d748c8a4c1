#include "product/version_mark.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "platform/file_access.h"
#include "platform/unique_fd.h"
#include "platform/utf8_cut.h"
#include "product/station_markers.h"

namespace tarnwick {

namespace {

// The file name is taken as narrow text of at most this many bytes before parsing.
constexpr std::size_t kFileNameLimit = 600;
// Six date digits and the letter; the plus sign after them is optional.
constexpr std::size_t kMinNameText = 7;

// The last-write time of a regular file that can be opened for reading. A directory or
// a file we may not read gives nothing, as opening it for shared reading would fail.
std::optional<std::time_t> LastWriteTime(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO by that name from blocking the caller.
    const UniqueFd file = OpenFd(path, FdOpen::Read);
    if (!file.Valid()) {
        return std::nullopt;
    }
    const std::optional<FileFacts> facts = FactsOfFd(file.Get());
    if (!facts || !facts->Regular) {
        return std::nullopt;
    }
    return facts->LastWrite.tv_sec;
}

// The year as the mark's two-digit byte: year - 2000 kept to 8 bits (year + 48 modulo 256).
std::uint8_t TwoDigitYear(int calendarYear) {
    // For 2024 the sum is 2072, and 2072 modulo 256 is 24.
    return static_cast<std::uint8_t>(calendarYear + 48);
}

VersionMark MarkOfFileDate(const std::optional<std::time_t>& time) {
    if (!time) {
        return kNoVersionMark;
    }
    std::tm utc{};
    if (::gmtime_r(&*time, &utc) == nullptr) {
        return kNoVersionMark; // a date the calendar cannot express
    }
    // The C calendar counts months from 0 and years from 1900, hence the two corrections.
    return {kMarkFileDateLetter, static_cast<std::uint8_t>(utc.tm_mday),
            static_cast<std::uint8_t>(utc.tm_mon + 1), TwoDigitYear(utc.tm_year + 1900)};
}

std::string FileNameText(const std::filesystem::path& path) {
    return std::string(CutUtf8(path.filename().string(), kFileNameLimit));
}

std::optional<int> TwoDigits(std::string_view text, std::size_t at) {
    // Comparing against at + 2 avoids subtracting from the size, which would wrap for a short
    // text.
    if (text.size() < at + 2) {
        return std::nullopt;
    }
    const char tens = text[at];
    const char ones = text[at + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
        return std::nullopt;
    }
    return (tens - '0') * 10 + (ones - '0');
}

// Reads yymmdd, a letter and an optional plus; whatever follows is ignored. "240315B+x.hex" gives
// year 24, month 3, day 15 and the letter byte 0x42 | 0x80 = 0xC2. Years below 6 are refused, and
// one bad field rejects the whole text, so a mark is never partly filled from a name.
std::optional<VersionMark> ParseMark(std::string_view text) {
    const std::optional<int> year = TwoDigits(text, 0);
    if (!year || *year < 6) {
        return std::nullopt;
    }
    const std::optional<int> month = TwoDigits(text, 2);
    if (!month || *month < 1 || *month > 12) {
        return std::nullopt;
    }
    const std::optional<int> day = TwoDigits(text, 4);
    if (!day || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    if (text.size() < kMinNameText) {
        return std::nullopt;
    }
    // A byte of 0x80 or more is part of a UTF-8 character, not a letter; its high bit
    // would read as the plus flag.
    const auto letter = static_cast<unsigned char>(text[6]);
    // Starting at 'A' (0x41) keeps name letters above 0x40, the file-date letter. On the same date
    // a mark from a name is thus newer than one from the file date.
    if (letter < 'A' || letter >= 0x80) {
        return std::nullopt;
    }
    std::uint8_t letterByte = letter;
    if (text.size() > kMinNameText && text[kMinNameText] == '+') {
        letterByte |= kMarkPlusFlag;
    }
    return VersionMark{letterByte, static_cast<std::uint8_t>(*day),
                       static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*year)};
}

} // namespace

// Not the opposite of IsVersionMarkComplete: a mark with some bytes at 0xFF and others set fails
// both tests.
bool IsVersionMarkUnset(const VersionMark& mark) {
    return std::all_of(mark.begin(), mark.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool IsVersionMarkComplete(const VersionMark& mark) {
    return std::none_of(mark.begin(), mark.end(), [](std::uint8_t b) { return b == 0xFF; });
}

VersionMark VersionMarkOfFile(const std::filesystem::path& path, std::string_view nameText,
                              int appMode) {
    return VersionMarkOfFile(path, appMode == kAppModeNormal ? LastWriteTime(path) : std::nullopt,
                             nameText, appMode);
}

VersionMark VersionMarkOfFile(const std::filesystem::path& path,
                              const std::optional<std::time_t>& fileDate, std::string_view nameText,
                              int appMode) {
    VersionMark mark = kNoVersionMark;
    if (appMode == kAppModeNormal) {
        mark = MarkOfFileDate(fileDate);
    }
    // Name texts are C strings to their writers: a NUL ends them.
    nameText = nameText.substr(0, nameText.find('\0'));
    const std::string fileName =
        nameText.size() >= kMinNameText ? std::string() : FileNameText(path);
    const std::string_view text = nameText.size() >= kMinNameText ? nameText : fileName;
    if (const std::optional<VersionMark> parsed = ParseMark(text)) {
        mark = *parsed;
    }
    return mark;
}

int CompareVersionMarks(const VersionMark& a, const VersionMark& b) {
    // Unset bytes are settled before dates are compared, in storage order from the letter on. A
    // mark without a letter is therefore older than a full one even if its year is later; bytes
    // unset on both sides count as equal.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.at(i) == 0xFF && b.at(i) != 0xFF) {
            return -1;
        }
        if (a.at(i) != 0xFF && b.at(i) == 0xFF) {
            return 1;
        }
    }
    // Most significant part first. With equal dates the raw letter byte decides, so "B+" (0xC2)
    // beats "Z" (0x5A).
    for (const std::size_t i : {kMarkYear, kMarkMonth, kMarkDay, kMarkLetter}) {
        if (a.at(i) != b.at(i)) {
            return a.at(i) > b.at(i) ? 1 : -1;
        }
    }
    return 0;
}

SerialNumber NewSerialNumber(std::uint8_t randomByte, std::uint8_t stationNumber, std::time_t now) {
    SerialNumber serial{};
    // If the local time cannot be had, the year stays 0xFF, which SerialNumberText shows as
    // "none".
    serial.fill(0xFF);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return serial;
    }
    serial.at(kSerialRandom) = randomByte;
    serial.at(kSerialStation) = stationNumber;
    serial.at(kSerialSecond) = static_cast<std::uint8_t>(local.tm_sec);
    serial.at(kSerialMinute) = static_cast<std::uint8_t>(local.tm_min);
    serial.at(kSerialHour) = static_cast<std::uint8_t>(local.tm_hour);
    serial.at(kSerialDay) = static_cast<std::uint8_t>(local.tm_mday);
    serial.at(kSerialMonth) = static_cast<std::uint8_t>(local.tm_mon + 1);
    serial.at(kSerialYear) = TwoDigitYear(local.tm_year + 1900);
    return serial;
}

// Reads the test-mode marker file on each call, so a changed station number takes effect at once.
SerialNumber NewSerialNumber(std::uint8_t randomByte) {
    return NewSerialNumber(randomByte, TestStationNumber(), std::time(nullptr));
}

// The year byte alone decides on "none". 15 March 2024, 10:20:30, station 7 and random byte 0xAB
// give "240315-102030-007ab": the station is decimal, the random byte hexadecimal.
std::string SerialNumberText(const SerialNumber& serial) {
    if (serial.at(kSerialYear) == 0xFF) {
        return "none";
    }
    std::array<char, 64> text{};
    (void)std::snprintf(text.data(), text.size(), "%02i%02i%02i-%02i%02i%02i-%03i%02x",
                        serial.at(kSerialYear), serial.at(kSerialMonth), serial.at(kSerialDay),
                        serial.at(kSerialHour), serial.at(kSerialMinute), serial.at(kSerialSecond),
                        serial.at(kSerialStation), static_cast<unsigned>(serial.at(kSerialRandom)));
    return text.data();
}

// The flag bit is masked off before the letter is printed: 0xC2 ends in "B+" and 0x42 in "B_". A
// file-date mark shows "@_", as 0x40 is the character "@".
std::string VersionMarkText(const VersionMark& mark) {
    if (mark.at(kMarkYear) == 0xFF) {
        return "none";
    }
    const std::uint8_t letterByte = mark.at(kMarkLetter);
    std::array<char, 32> text{};
    // A letter byte of 0 ends the text after the date, as a C string would.
    (void)std::snprintf(text.data(), text.size(), "%02i%02i%02i%c%c", mark.at(kMarkYear),
                        mark.at(kMarkMonth), mark.at(kMarkDay),
                        static_cast<char>(letterByte & 0x7FU),
                        (letterByte & kMarkPlusFlag) != 0 ? '+' : '_');
    return text.data();
}

std::string ProgrammedTimeText(std::uint32_t time) {
    if (time == kNeverProgrammed) {
        return "none";
    }
    // Widened from the unsigned 32-bit value, so times from 0x80000000 on stay positive where
    // time_t has 64 bits.
    const auto seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return "none";
    }
    std::array<char, 64> text{};
    (void)std::snprintf(text.data(), text.size(), "%02i.%02i.%02i-%02i:%02i:%02i", local.tm_mday,
                        local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                        local.tm_sec);
    return text.data();
}

} // namespace tarnwick
