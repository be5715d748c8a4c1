/*
 * Provides the Windows steps for writing a file under a temporary name and moving it over its
 * target. Both namings put the temporary file in the target's own folder, and a random suffix with
 * exclusive creation keeps it apart from files already there.
 */
#include "platform/atomic_file_steps.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string>

namespace tarnwick::atomic_file_steps {

namespace {

constexpr int kNameTries = 100;

// Six characters that make the name unique, as mkstemp would choose them.
std::wstring UniqueSuffix(std::mt19937& random) {
    static constexpr wchar_t kLetters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The array size counts the closing null and the bounds are inclusive: 62 letters make a size
    // of 63, so the last index is 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kLetters)) - 2);
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        suffix.push_back(kLetters[pick(random)]);
    }
    return suffix;
}

// For target a\b.txt and suffix Xy12Zq, TmpSuffix gives a\b.txt.tmpXy12Zq; the other naming gives
// a\.b.txt.Xy12Zq.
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

// An existing target is emptied by the open itself, so its old content is gone before the first
// write.
UniqueFd OpenTargetDirect(const std::filesystem::path& target) {
    return UniqueFd(::_wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                             _S_IREAD | _S_IWRITE));
}

UniqueFd OpenTemporaryBeside(const std::filesystem::path& target, TempNaming naming,
                             std::filesystem::path& temporary) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::filesystem::path name = TemporaryName(target, naming, UniqueSuffix(random));
        // _O_EXCL makes the open fail when the name exists, so checking and claiming the name are
        // one step.
        UniqueFd fd(::_wopen(name.c_str(),
                             _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE));
        if (fd.Valid()) {
            temporary = name;
            return fd;
        }
        // Only a name already taken is worth another suffix; any other error ends the tries, and
        // temporary stays as the caller passed it.
        if (errno != EEXIST) {
            break;
        }
    }
    return UniqueFd();
}

int StreamFd(std::FILE* stream) {
    return ::_fileno(stream);
}

std::FILE* StreamOnFd(int fd) {
    // On success the stream owns fd and closes it with fclose, so the caller must not close it as
    // well.
    return ::_fdopen(fd, "wb");
}

// Write-through: the call returns once the new name is on disk.
bool ReplaceTarget(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    return ::MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveTemporary(const std::filesystem::path& temporary) {
    ::DeleteFileW(temporary.c_str());
}

} // namespace tarnwick::atomic_file_steps
