/*
 * Wraps the C runtime's descriptor calls and a few console queries behind platform-neutral
 * functions. Failures come back as an invalid descriptor, an empty optional, false or a negative
 * count, and the facts of a file are built in one place whether it is named by descriptor or by
 * path.
 */
#include "platform/file_access.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

namespace tarnwick {

namespace {

// Only whole seconds of the write time are filled in, since the runtime's status holds no finer
// part.
FileFacts FactsOfStat(const struct _stat64& status) {
    FileFacts facts;
    facts.Regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    facts.Folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    facts.Size = static_cast<std::uint64_t>(status.st_size);
    facts.LastWrite.tv_sec = static_cast<std::time_t>(status.st_mtime);
    return facts;
}

// GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe gives
// false.
bool ConsoleHandle(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

} // namespace

// Binary mode keeps the runtime from translating line ends, so sizes and offsets match the bytes
// on disk; _O_NOINHERIT keeps the descriptor out of child processes.
UniqueFd OpenFd(const std::filesystem::path& path, FdOpen how) {
    const wchar_t* name = path.c_str();
    switch (how) {
    case FdOpen::Read:
        return UniqueFd(::_wopen(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    case FdOpen::ReadWrite:
        return UniqueFd(::_wopen(name, _O_RDWR | _O_BINARY | _O_NOINHERIT));
    case FdOpen::AppendCreate:
        return UniqueFd(::_wopen(name, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                                 _S_IREAD | _S_IWRITE));
    }
    return UniqueFd();
}

std::optional<FileFacts> FactsOfFd(int fd) {
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0) {
        return std::nullopt;
    }
    return FactsOfStat(status);
}

std::optional<FileFacts> FactsOfPath(const std::filesystem::path& path) {
    struct _stat64 status {};
    if (::_wstat64(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FactsOfStat(status);
}

bool SyncFd(int fd) {
    return ::_commit(fd) == 0;
}

bool TruncateFd(int fd, std::uint64_t length) {
    // A length beyond the current end extends the file with zero bytes instead of failing.
    return ::_chsize_s(fd, static_cast<__int64>(length)) == 0;
}

std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> out) {
    // _read refuses counts above INT_MAX, so a larger span is filled only in part and the caller
    // has to read again for the rest.
    return ::_read(fd, out.data(),
                   static_cast<unsigned int>(std::min<std::size_t>(out.size(), INT_MAX)));
}

// A file's access on Windows lies in its folder's access list, which a new file inherits:
// there are no owner or permission bits to carry over, and any file may be run.
bool CopyOwnerAndMode(int /*from*/, int /*to*/) {
    return true;
}

bool CopyRunnableMode(int /*from*/, int /*to*/) {
    return true;
}

bool MayWriteFile(const std::filesystem::path& file) {
    return ::_waccess(file.c_str(), 2) == 0;
}

bool MayCreateIn(const std::filesystem::path& folder) {
    return ::_waccess(folder.c_str(), 2) == 0;
}

std::string OwningGroupName(const std::filesystem::path& /*path*/) {
    return {};
}

bool StandardOutputIsTerminal() {
    return ConsoleHandle(STD_OUTPUT_HANDLE);
}

bool StandardErrorIsTerminal() {
    return ConsoleHandle(STD_ERROR_HANDLE);
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Fails when standard error is not a console; 0 then means that no width is known.
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
        return 0;
    }
    // Both edges belong to the window, hence the 1: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace tarnwick
