#include "platform/atomic_file.h"

#include "platform/file_access.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <system_error>

namespace tarnwick {

namespace {

constexpr int kNameTries = 100;

// Six characters that make the name unique, as mkstemp would choose them.
std::wstring UniqueSuffix(std::mt19937& random) {
    static constexpr wchar_t kLetters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kLetters)) - 2);
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        suffix.push_back(kLetters[pick(random)]);
    }
    return suffix;
}

std::filesystem::path TemporaryName(const std::filesystem::path& target, TempNaming naming,
                                    const std::wstring& suffix) {
    if (naming == TempNaming::TmpSuffix) {
        return target.native() + L".tmp" + suffix;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = L".";
    }
    return folder / (L"." + target.filename().native() + L"." + suffix);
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
        fd_.Reset(::_wopen(target_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                           _S_IREAD | _S_IWRITE));
        if (fd_.Valid()) {
            temporary_ = target_;
        }
        return fd_.Valid();
    }
    direct_ = false;
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kNameTries && !fd_.Valid(); ++attempt) {
        const std::filesystem::path name = TemporaryName(target_, naming_, UniqueSuffix(random));
        fd_.Reset(::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE));
        if (fd_.Valid()) {
            temporary_ = name;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return fd_.Valid();
}

int TAtomicFile::Fd() const {
    return file_ ? ::_fileno(file_.get()) : fd_.Get();
}

std::FILE* TAtomicFile::File() {
    if (!file_ && fd_.Valid()) {
        file_.reset(::_fdopen(fd_.Get(), "wb")); // NOLINT(cppcoreguidelines-owning-memory)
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
            ok = SyncFd(Fd());
        }
        ok = Close() && ok;
    }
    ok = ok && !closeFailed_;
    if (direct_) {
        temporary_.clear();
        return ok;
    }
    // Write-through: the call returns once the new name is on disk.
    if (ok) {
        ok = ::MoveFileExW(temporary_.c_str(), target_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (ok) {
        temporary_.clear();
    }
    Discard();
    return ok;
}

void TAtomicFile::Discard() {
    file_.reset();
    fd_.Reset();
    if (!direct_ && !temporary_.empty()) {
        ::DeleteFileW(temporary_.c_str());
    }
    temporary_.clear();
    closeFailed_ = false;
}

} // namespace tarnwick
