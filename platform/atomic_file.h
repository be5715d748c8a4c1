#pragma once

#include <cstdio>
#include <filesystem>

namespace tarnwick {

// Writes a file so that it holds either its old contents or the complete new ones: the text
// goes to a temporary file in the same folder, which replaces the target only on Commit.
// A target that exists and is not a regular file (a terminal, a pipe) is written directly.
class TAtomicFile {
public:
    explicit TAtomicFile(std::filesystem::path target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool Open();
    // The file to write to, after a successful Open.
    std::FILE* File() const { return file_; }
    // Flushes, syncs and closes the file and puts it in place of the target. False when any
    // step failed; the target is then untouched and the temporary file removed.
    bool Commit();

private:
    void Discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
    bool direct_ = false;
};

} // namespace tarnwick
