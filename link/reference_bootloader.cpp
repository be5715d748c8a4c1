#include "link/reference_bootloader.h"

#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "hexfile/hex_lines.h"
#include "platform/unique_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Names that fit "0x%04x-*.hex", compared without regard to case: reference folders are
// filled by hand, and "0x1010-A.HEX" is meant as much as "0x1010-a.hex".
bool FitsReferenceName(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".hex";
    return name.size() >= prefix.size() + suffix.size() &&
           EqualsIgnoringCase(name.substr(0, prefix.size()), prefix) &&
           EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

std::vector<std::filesystem::path> ReferenceFiles(const std::filesystem::path& folder,
                                                  std::uint16_t hwKey) {
    char prefix[16];
    (void)std::snprintf(prefix, sizeof prefix, "0x%04x-", static_cast<unsigned>(hwKey));
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (FitsReferenceName(it->path().filename().string(), prefix)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The reference image of one file, or false when the file cannot be opened or read.
bool ReadReference(const std::filesystem::path& path, THexFile& image) {
    const UniqueFile file = OpenFile(path, "rb");
    if (!file) {
        return false;
    }
    THexLineReader lines = THexLineReader::OfFile(file.get());
    return ReadRecords(image, lines) == 0;
}

} // namespace

std::filesystem::path ReferenceBootloaderFolder(const std::filesystem::path& programFolder) {
    return programFolder / "TESTBL";
}

int CheckBootloaderImage(const std::filesystem::path& referenceFolder, std::uint16_t hwKey,
                         std::int32_t bootloaderStart, std::int32_t bootloaderPages,
                         std::span<const std::uint8_t> bootImage) {
    if (bootloaderStart < 0 || bootloaderPages < 0) {
        return 1;
    }
    const auto start = static_cast<std::uint32_t>(bootloaderStart);
    const auto length = static_cast<std::uint32_t>(bootloaderPages) * 256U;
    bool anyRead = false;
    for (const std::filesystem::path& path : ReferenceFiles(referenceFolder, hwKey)) {
        THexFile image(start + length);
        if (image.Length != start + length || !ReadReference(path, image)) {
            continue;
        }
        anyRead = true;
        if (bootImage.size() >= length && std::equal(bootImage.begin(), bootImage.begin() + length,
                                                     image.Bytes.begin() + start)) {
            return 1;
        }
    }
    return anyRead ? 0 : 1;
}

} // namespace tarnwick
