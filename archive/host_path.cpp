#include "archive/host_path.h"

#include "archive/file_time.h"
#include "archive/kaldo_file.h"
#include "platform/file_access.h"

#include <optional>

namespace tarnwick {

namespace {
constexpr std::size_t kNameBuffer = 260;
constexpr std::uint64_t kFourGiB = 0x1'0000'0000ULL;
} // namespace

SplitHostPath SplitPath(std::string_view path) {
    std::string_view directory;
    std::string_view name = path;
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
        directory = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    // Only one dot goes: "notes.." becomes "notes.".
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return {std::string(CutName(directory, kNameBuffer - 1)),
            std::string(CutName(name, kNameBuffer - 1))};
}

HostFileInfo GetFileInfo(const std::filesystem::path& path) {
    const std::optional<FileFacts> facts = FactsOfPath(path);
    if (!facts) {
        return {};
    }
    const std::uint64_t size = facts->Size;
    if (size >= kFourGiB) {
        return {};
    }
    // On Linux only a regular file counts as a file: a pipe or device would block or
    // never end when read.
    int kind = 0;
    if (facts->Folder) {
        kind = 2;
    } else if (facts->Regular) {
        kind = 1;
    }
    if (kind == 0) {
        return {};
    }
    return {kind, FileTimeFromTimespec(facts->LastWrite), size};
}

} // namespace tarnwick
