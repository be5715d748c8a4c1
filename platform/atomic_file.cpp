#include "platform/atomic_file.h"

#include "platform/atomic_file_steps.h"
#include "platform/file_access.h"

#include <system_error>
#include <utility>

namespace tarnwick {

using namespace atomic_file_steps;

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
    direct_ = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    if (direct_) {
        fd_ = OpenTargetDirect(target_);
        if (fd_.Valid()) {
            temporary_ = target_;
        }
        return fd_.Valid();
    }
    std::filesystem::path temporary;
    fd_ = OpenTemporaryBeside(target_, naming_, temporary);
    if (fd_.Valid()) {
        temporary_ = std::move(temporary);
    }
    return fd_.Valid();
}

int TAtomicFile::Fd() const {
    return file_ ? StreamFd(file_.get()) : fd_.Get();
}

std::FILE* TAtomicFile::File() {
    if (!file_ && fd_.Valid()) {
        file_.reset(StreamOnFd(fd_.Get())); // NOLINT(cppcoreguidelines-owning-memory)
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
        // fclose stands first so that it runs even after a failed flush.
        ok = std::fclose(file_.release()) == 0 && ok; // NOLINT(cppcoreguidelines-owning-memory)
    } else if (fd_.Valid()) {
        ok = fd_.Close();
    } else {
        // Already closed: the answer repeats whether that close succeeded.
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
    if (ok) {
        ok = ReplaceTarget(temporary_, target_);
    }
    if (ok) {
        temporary_.clear();
    }
    Discard();
    return ok;
}

void TAtomicFile::Discard() {
    // The contents are being thrown away; a failing close changes nothing.
    file_.reset();
    fd_.Reset();
    if (!direct_ && !temporary_.empty()) {
        RemoveTemporary(temporary_);
    }
    temporary_.clear();
    closeFailed_ = false;
}

} // namespace tarnwick
