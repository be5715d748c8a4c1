#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h> // mkostemp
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

TAtomicFile::TAtomicFile(std::filesystem::path target, TempNaming naming)
    : target_(std::move(target)), naming_(naming) {}

TAtomicFile::~TAtomicFile() {
    Discard();
}

bool TAtomicFile::Open() {
    Discard();
    std::error_code error;
    if (std::filesystem::is_symlink(target_, error)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(target_, error);
        if (!error) {
            target_ = resolved;
        }
    }
    const auto status = std::filesystem::status(target_, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        direct_ = true;
        fd_.Reset(::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd_.Valid()) {
            temporary_ = target_;
        }
        return fd_.Valid();
    }
    direct_ = false;
    std::string pattern = TemporaryPattern(target_, naming_);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.Valid()) {
        return false;
    }
    temporary_ = name.data();
    struct stat old {};
    const mode_t mode =
        ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd_.Get(), mode) != 0) {
        Discard();
        return false;
    }
    return true;
}

int TAtomicFile::Fd() const {
    return file_ ? ::fileno(file_.get()) : fd_.Get();
}

std::FILE* TAtomicFile::File() {
    if (!file_ && fd_.Valid()) {
        file_.reset(::fdopen(fd_.Get(), "wb")); // NOLINT(cppcoreguidelines-owning-memory)
        if (file_) {
            (void)fd_.Release();
        }
    }
    return file_.get();
}

bool TAtomicFile::Close() {
    bool ok = true;
    if (file_) {
        ok = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
        ok = std::fclose(file_.release()) == 0 && ok; // NOLINT(cppcoreguidelines-owning-memory)
    } else if (fd_.Valid()) {
        ok = fd_.Close();
    } else {
        return !temporary_.empty() && !closeFailed_;
    }
    closeFailed_ = closeFailed_ || !ok;
    return ok;
}

bool TAtomicFile::Commit() {
    if (temporary_.empty()) {
        return false;
    }
    bool ok = true;
    if (file_ || fd_.Valid()) {
        if (file_) {
            ok = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
        }
        if (ok && !direct_) {
            ok = ::fsync(Fd()) == 0;
        }
        ok = Close() && ok;
    }
    ok = ok && !closeFailed_;
    if (direct_) {
        temporary_.clear();
        return ok;
    }
    if (ok) {
        ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
    }
    if (ok) {
        temporary_.clear();
        SyncFolderOf(target_);
    }
    Discard();
    return ok;
}

void TAtomicFile::Discard() {
    // The contents are being thrown away; a failing close changes nothing.
    file_.reset();
    fd_.Reset();
    if (!direct_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    closeFailed_ = false;
}

} // namespace tarnwick
