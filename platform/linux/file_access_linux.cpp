#include "platform/file_access.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

FileFacts FactsOfStat(const struct stat& status) {
    FileFacts facts;
    facts.Regular = S_ISREG(status.st_mode);
    facts.Folder = S_ISDIR(status.st_mode);
    facts.Size = static_cast<std::uint64_t>(status.st_size);
    facts.LastWrite = status.st_mtim;
    return facts;
}

} // namespace

UniqueFd OpenFd(const std::filesystem::path& path, FdOpen how) {
    switch (how) {
    case FdOpen::Read:
        return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    case FdOpen::ReadWrite:
        return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    case FdOpen::AppendCreate:
        return UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    }
    return UniqueFd();
}

std::optional<FileFacts> FactsOfFd(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return FactsOfStat(status);
}

std::optional<FileFacts> FactsOfPath(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FactsOfStat(status);
}

bool SyncFd(int fd) {
    return ::fsync(fd) == 0;
}

bool TruncateFd(int fd, std::uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> out) {
    while (true) {
        const ssize_t got = ::read(fd, out.data(), out.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

bool CopyOwnerAndMode(int from, int to) {
    struct stat status {};
    if (::fstat(from, &status) != 0) {
        return false;
    }
    // Only root may give a file away; otherwise it stays the caller's, as any file the
    // caller writes. The bits are set after the owner, as a change of owner clears set-id bits.
    (void)::fchown(to, status.st_uid, status.st_gid);
    return ::fchmod(to, status.st_mode & 07777) == 0;
}

bool CopyRunnableMode(int from, int to) {
    struct stat status {};
    const mode_t mode = ::fstat(from, &status) == 0 ? (status.st_mode & 0777) : 0755;
    return ::fchmod(to, mode | S_IRUSR | S_IWUSR | S_IXUSR) == 0;
}

bool MayWriteFile(const std::filesystem::path& file) {
    return ::access(file.c_str(), W_OK) == 0;
}

bool MayCreateIn(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string OwningGroupName(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::to_string(info.st_gid); // usermod takes a number too
    }
    return found->gr_name;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

int StandardErrorColumns() {
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int{size.ws_col} : 0;
}

} // namespace tarnwick
