#pragma once

#include "platform/unique_fd.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tarnwick::fuzz {

// A file that lives in memory only, holding one fuzz input, for the readers that take a
// path: /proc/self/fd/N opens it like any file on disk, without touching the disk.
class TMemoryFile {
public:
    TMemoryFile(const std::uint8_t* data, std::size_t size)
        : fd_(::memfd_create("tarnwick-fuzz", MFD_CLOEXEC)),
          complete_(fd_.Valid() && WriteAll(fd_.Get(), std::span(data, size))) {}

    // False when the input could not be put into the file (the harness then skips it).
    [[nodiscard]] bool Complete() const { return complete_; }
    [[nodiscard]] std::filesystem::path Path() const {
        return "/proc/self/fd/" + std::to_string(fd_.Get());
    }

private:
    UniqueFd fd_;
    bool complete_;
};

} // namespace tarnwick::fuzz
