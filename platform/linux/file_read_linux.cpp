#include "platform/file_read.h"

#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::string SystemText(int error) {
    return std::generic_category().message(error);
}

} // namespace

FileContents ReadFileContents(const std::filesystem::path& path, std::size_t limit) {
    FileContents contents;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        contents.Problem = SystemText(errno);
        return contents;
    }
    struct stat status {};
    const bool regular = ::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        contents.LastWrite = status.st_mtim.tv_sec;
    }
    std::array<char, 65536> chunk{};
    while (contents.Bytes.size() < limit) {
        const std::size_t want = std::min(chunk.size(), limit - contents.Bytes.size());
        const ssize_t got = ::read(file.Get(), chunk.data(), want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            contents.Status = FileReadStatus::ReadFailed;
            contents.Problem = SystemText(errno);
            contents.Bytes.clear();
            return contents;
        }
        if (got == 0) {
            break;
        }
        contents.Bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    contents.Status = FileReadStatus::Read;
    contents.Length = regular ? static_cast<std::int64_t>(status.st_size)
                              : static_cast<std::int64_t>(contents.Bytes.size());
    return contents;
}

} // namespace tarnwick
