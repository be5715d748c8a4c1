// Descriptors of the C runtime: the archive and the updater builder read and write files
// through them on both systems.
#include "platform/unique_fd.h"

#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <climits>

namespace tarnwick {

namespace {

unsigned int ChunkOf(std::size_t left) {
    return static_cast<unsigned int>(std::min<std::size_t>(left, INT_MAX));
}

} // namespace

bool CloseFd(int fd) {
    return ::_close(fd) == 0;
}

std::size_t ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return 0;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const int n = ::_read(fd, out.data() + done, ChunkOf(out.size() - done));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const int n = ::_write(fd, data.data() + done, ChunkOf(data.size() - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tarnwick
