#include "platform/atomic_file_steps.h"

#include <fcntl.h>
#include <stdlib.h> // mkostemp
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::atomic_file_steps {

namespace {

// The process's file creation mask, read without changing it (umask() would).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

std::string TemporaryPattern(const std::filesystem::path& target, TempNaming naming) {
    if (naming == TempNaming::TmpSuffix) {
        return target.string() + ".tmpXXXXXX";
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    return (folder / ("." + target.filename().string() + ".XXXXXX")).string();
}

// Makes a rename in the folder of file durable sooner; the file is whole either way.
void SyncFolderOf(const std::filesystem::path& file) {
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        (void)::fsync(dir.Get());
    }
}

} // namespace

UniqueFd OpenTargetDirect(const std::filesystem::path& target) {
    return UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

UniqueFd OpenTemporaryBeside(const std::filesystem::path& target, TempNaming naming,
                             std::filesystem::path& temporary) {
    const std::string pattern = TemporaryPattern(target, naming);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return fd;
    }
    struct stat old {};
    const mode_t mode =
        ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd.Get(), mode) != 0) {
        fd.Reset();
        ::unlink(name.data());
        return fd;
    }
    temporary = name.data();
    return fd;
}

int StreamFd(std::FILE* stream) {
    return ::fileno(stream);
}

std::FILE* StreamOnFd(int fd) {
    return ::fdopen(fd, "wb");
}

bool ReplaceTarget(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return false;
    }
    SyncFolderOf(target);
    return true;
}

void RemoveTemporary(const std::filesystem::path& temporary) {
    ::unlink(temporary.c_str());
}

} // namespace tarnwick::atomic_file_steps
