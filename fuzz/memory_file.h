#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::fuzz {

// A file that lives in memory only, holding one fuzz input, for the readers that take a
// path: /proc/self/fd/N opens it like any file on disk, without touching the disk.
class TMemoryFile {
public:
    TMemoryFile(const std::uint8_t* data, std::size_t size)
        : fd_(::memfd_create("tarnwick-fuzz", MFD_CLOEXEC)) {
        std::size_t written = 0;
        while (fd_ >= 0 && written < size) {
            const ssize_t n = ::write(fd_, data + written, size - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        complete_ = fd_ >= 0 && written == size;
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    ~TMemoryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // False when the input could not be put into the file (the harness then skips it).
    [[nodiscard]] bool Complete() const { return complete_; }
    [[nodiscard]] std::filesystem::path Path() const {
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
    bool complete_ = false;
};

} // namespace tarnwick::fuzz
