/*
 * Creates a uniquely named file beside the target, and the destructor unlinks it for as long as
 * path_ is set. A failed creation leaves path_ empty, so nothing is removed.
 */
#include "archive/temp_file.h"

#include <fcntl.h>
#include <stdlib.h> // mkostemp
#include <unistd.h>

#include <cstdio>

namespace tarnwick {

TempFile::TempFile(const std::filesystem::path& target) {
    std::string name = target.string() + ".tmpXXXXXX";
    fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_.Valid()) {
        path_ = name;
    }
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

bool TempFile::RenameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return false;
    }
    // The temporary name no longer exists; clearing it keeps the destructor from unlinking that
    // path later.
    path_.clear();
    return true;
}

void SyncFolderOf(const std::filesystem::path& file) {
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        (void)::fsync(dir.Get());
    }
}

} // namespace tarnwick
