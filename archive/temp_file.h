#pragma once

#include "archive/unique_fd.h"

#include <filesystem>
#include <string>

namespace tarnwick {

// A new file beside target, named target + ".tmpXXXXXX", that is removed again unless
// it was renamed over target: whole files are written there and only then put in place.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] int Fd() const { return fd_.Get(); }
    [[nodiscard]] bool Valid() const { return fd_.Valid(); }
    [[nodiscard]] const std::string& Path() const { return path_; }
    // Closes the descriptor; false when close reports an error (a write may be lost).
    bool CloseFile() { return fd_.Close(); }
    // Renames the file over target; from then on it is no longer removed.
    bool RenameOver(const std::filesystem::path& target);

private:
    UniqueFd fd_;
    std::string path_;
};

// Makes a rename in the folder of file durable sooner; the file is whole either way.
void SyncFolderOf(const std::filesystem::path& file);

} // namespace tarnwick
