#include "front/session/reference_images.h"

#include "platform/app_paths.h"
#include "platform/file_read.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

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

} // namespace

std::filesystem::path ReferenceBootloaderFolder(const std::filesystem::path& programFolder) {
    return programFolder / "TESTBL";
}

std::vector<std::string> ReadReferenceImages(const std::filesystem::path& folder,
                                             std::uint16_t hwKey) {
    std::vector<std::string> images;
    for (const std::filesystem::path& path : ReferenceFiles(folder, hwKey)) {
        FileContents file = ReadFileContents(path);
        if (file.Status == FileReadStatus::Read) {
            images.push_back(std::move(file.Bytes));
        }
    }
    return images;
}

ReferenceImageSource ReferenceImagesIn(std::filesystem::path folder) {
    return [folder = std::move(folder)](std::uint16_t hwKey) {
        return ReadReferenceImages(folder, hwKey);
    };
}

ReferenceImageSource ReferenceImagesBesideProgram() {
    return [](std::uint16_t hwKey) {
        return ReadReferenceImages(ReferenceBootloaderFolder(OwnFolder()), hwKey);
    };
}

} // namespace tarnwick
