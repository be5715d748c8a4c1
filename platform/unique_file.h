#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace tarnwick {

// Closes a C stream. For streams that were only read, or whose writes are checked before
// the close: a failing close loses nothing there.
struct FileCloser {
    void operator()(std::FILE* file) const {
        (void)std::fclose(file); // NOLINT(cppcoreguidelines-owning-memory): this deleter owns it
    }
};

// Owns one C stream and closes it on destruction.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen of path with mode; empty when the file cannot be opened.
UniqueFile OpenFile(const std::filesystem::path& path, const char* mode);

} // namespace tarnwick
