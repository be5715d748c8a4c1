#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick {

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

} // namespace

TAtomicFile::TAtomicFile(std::filesystem::path target) : target_(std::move(target)) {}

TAtomicFile::~TAtomicFile() {
    Discard();
}

bool TAtomicFile::Open() {
    std::error_code error;
    // Replace what a symbolic link points to, not the link.
    if (std::filesystem::is_symlink(target_, error)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(target_, error);
        if (!error) {
            target_ = resolved;
        }
    }
    const auto status = std::filesystem::status(target_, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        direct_ = true;
        file_ = std::fopen(target_.c_str(), "wb"); // NOLINT(cppcoreguidelines-owning-memory)
        return file_ != nullptr;
    }
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    temporary_ = name.data();
    struct stat old {};
    const mode_t mode =
        ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd, mode) == 0) {
        file_ = ::fdopen(fd, "wb");
    }
    if (file_ == nullptr) {
        ::close(fd);
        Discard();
        return false;
    }
    return true;
}

bool TAtomicFile::Commit() {
    if (file_ == nullptr) {
        return false;
    }
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (ok && !direct_) {
        ok = ::fsync(::fileno(file_)) == 0;
    }
    ok = std::fclose(file_) == 0 && ok; // NOLINT(cppcoreguidelines-owning-memory)
    file_ = nullptr;
    if (direct_) {
        return ok;
    }
    if (ok) {
        ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
    }
    if (ok) {
        temporary_.clear();
    }
    Discard();
    return ok;
}

void TAtomicFile::Discard() {
    if (file_ != nullptr) {
        // The contents are being thrown away; a failing close changes nothing.
        static_cast<void>(std::fclose(file_)); // NOLINT(cppcoreguidelines-owning-memory)
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace tarnwick
