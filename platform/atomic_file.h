#pragma once

#include "platform/unique_fd.h"
#include "platform/unique_file.h"

#include <cstdio>
#include <filesystem>

namespace tarnwick {

// How the temporary file beside the target is named (XXXXXX: six characters that make it
// unique): ".name.XXXXXX", hidden from listings, or "name.tmpXXXXXX", as the archive names
// the copy of its host.
enum class TempNaming { Hidden, TmpSuffix };

// Writes a file so that it holds either its old contents or the complete new ones: the bytes
// go to a temporary file in the same folder, which replaces the target only on Commit and is
// removed otherwise. The target of a symbolic link is replaced, not the link. A target that
// exists and is not a regular file (a terminal, a pipe) is written directly.
//
// Two faces: Fd for descriptor writes, File for a C stream on the same file (the stream
// then owns the descriptor). The temporary file starts with the target's permission bits,
// or those of a new file under the process's mask.
class TAtomicFile {
public:
    explicit TAtomicFile(std::filesystem::path target, TempNaming naming = TempNaming::Hidden);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool Open();
    // The descriptor to write to, after a successful Open (-1 once closed).
    [[nodiscard]] int Fd() const;
    // A C stream on the file, made at the first call; null before Open or once closed.
    std::FILE* File();
    // Where the bytes go until Commit: the temporary file (the target when written directly).
    [[nodiscard]] const std::filesystem::path& Path() const { return temporary_; }
    // Flushes, syncs and closes the file, which stays under Path() for others to open
    // until Commit. False when any step failed (a write may have been lost).
    bool Close();
    // Closes the file if it is still open, puts it in place of the target and makes the
    // rename durable. False when any step failed; the target is then untouched and the
    // temporary file removed.
    bool Commit();

private:
    void Discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    TempNaming naming_;
    UniqueFd fd_;
    UniqueFile file_;
    bool direct_ = false;
    bool closeFailed_ = false;
};

} // namespace tarnwick
