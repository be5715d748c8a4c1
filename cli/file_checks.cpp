#include "cli/file_checks.h"

#include "platform/file_access.h"
#include "platform/path_text.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tarnwick::cli {

namespace {

std::string SystemText(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::string CantOpenFileText(const std::string& path, const std::string& problem) {
    return "Can't open file ! " + path + ": " + problem;
}

std::optional<std::string> UnwritableFile(const std::string& path) {
    if (path.empty()) {
        return SystemText(ENOENT);
    }
    std::error_code ec;
    const std::filesystem::path file = PathOfUtf8(path);
    if (std::filesystem::is_directory(file, ec)) {
        return SystemText(EISDIR);
    }
    if (std::filesystem::exists(file, ec)) {
        if (!MayWriteFile(file)) {
            return SystemText(errno);
        }
        return std::nullopt;
    }
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (!MayCreateIn(folder)) {
        return SystemText(errno);
    }
    return std::nullopt;
}

} // namespace tarnwick::cli
