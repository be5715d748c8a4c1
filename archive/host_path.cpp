/*
 * Splits host paths into directory and name by text alone, and reduces a stat result to kind, time
 * and size. Everything GetFileInfo refuses comes back as the same all-zero value.
 */
#include "archive/host_path.h"

#include "archive/file_time.h"
#include "archive/kaldo_file.h"

#include <sys/stat.h>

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
    struct stat st {};
    // stat follows symbolic links, so a link is reported as its target.
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Exactly 4,294,967,296 bytes is already refused; one byte less passes. The test runs before
    // the kind is known.
    if (size >= kFourGiB) {
        return {};
    }
    // On Linux only a regular file counts as a file: a pipe or device would block or
    // never end when read.
    int kind = 0;
    if (S_ISDIR(st.st_mode)) {
        kind = 2;
    } else if (S_ISREG(st.st_mode)) {
        kind = 1;
    }
    if (kind == 0) {
        return {};
    }
    return {kind, FileTimeFromTimespec(st.st_mtim), size};
}

} // namespace tarnwick
