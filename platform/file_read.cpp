#include "platform/file_read.h"

#include "platform/file_access.h"

#include <array>
#include <cerrno>
#include <system_error>

namespace tarnwick {

FileContents ReadFileContents(const std::filesystem::path& path, std::size_t limit) {
    FileContents contents;
    const UniqueFd file = OpenFd(path, FdOpen::Read);
    if (!file.Valid()) {
        const int error = errno;
        // A folder opens on Linux and fails at the read; Windows refuses to open it. Either
        // way it is a file that opened and could not be read.
        if (const std::optional<FileFacts> named = FactsOfPath(path); named && named->Folder) {
            contents.Status = FileReadStatus::ReadFailed;
            contents.Problem = std::generic_category().message(EISDIR);
            return contents;
        }
        contents.Problem = std::generic_category().message(error);
        return contents;
    }
    const std::optional<FileFacts> facts = FactsOfFd(file.Get());
    const bool regular = facts && facts->Regular;
    if (regular) {
        contents.LastWrite = facts->LastWrite.tv_sec;
    }
    std::array<char, 65536> chunk{};
    while (contents.Bytes.size() < limit) {
        const std::size_t want = std::min(chunk.size(), limit - contents.Bytes.size());
        const std::ptrdiff_t got =
            ReadSome(file.Get(), std::span(reinterpret_cast<std::uint8_t*>(chunk.data()), want));
        if (got < 0) {
            contents.Status = FileReadStatus::ReadFailed;
            contents.Problem = std::generic_category().message(errno);
            contents.Bytes.clear();
            return contents;
        }
        if (got == 0) {
            break;
        }
        contents.Bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    contents.Status = FileReadStatus::Read;
    contents.Length = regular ? static_cast<std::int64_t>(facts->Size)
                              : static_cast<std::int64_t>(contents.Bytes.size());
    return contents;
}

} // namespace tarnwick
