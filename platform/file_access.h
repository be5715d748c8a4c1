#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarnwick {

// Files opened by name for descriptor I/O and what the archive, the updater builder and the
// records need to know of them; each platform opens, inspects and syncs its own way.

enum class FdOpen {
    Read,         // no controlling terminal; a FIFO by that name does not block the caller
    ReadWrite,    // an existing file, for update in place
    AppendCreate, // created when missing (0644 under the mask); every write at the end, and a
                  // FIFO without a reader fails at once
};

// An invalid descriptor when the file cannot be opened; errno then tells why.
UniqueFd OpenFd(const std::filesystem::path& path, FdOpen how);

// What the system tells of an open file or of a file by name (links followed).
struct FileFacts {
    bool Regular = false;
    bool Folder = false;
    std::uint64_t Size = 0;
    ::timespec LastWrite{};
};
std::optional<FileFacts> FactsOfFd(int fd);
std::optional<FileFacts> FactsOfPath(const std::filesystem::path& path);

// Makes what was written to fd durable; false when that failed.
bool SyncFd(int fd);
// Cuts the file open as fd to length bytes.
bool TruncateFd(int fd, std::uint64_t length);
// Reads up to out.size() bytes at the current position, retrying interrupted reads: the
// number read, 0 at the end, -1 on an error (errno tells).
std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> out);

// Gives the file open as to the owner of the file open as from where the caller may, and
// from's permission bits: a replaced executable keeps running as before.
bool CopyOwnerAndMode(int from, int to);
// Gives to from's permission bits (0755 when they cannot be read) and those its owner needs
// to read, write and run it: a copy of an executable that runs.
bool CopyRunnableMode(int from, int to);

// Whether this process may write the existing file, and create files in the folder; errno
// tells why not.
bool MayWriteFile(const std::filesystem::path& file);
bool MayCreateIn(const std::filesystem::path& folder);

// The group that owns the file, by name (its number when it has none); empty where the
// system has no file groups or the file is missing.
std::string OwningGroupName(const std::filesystem::path& path);

// Whether standard output and standard error are terminals, and how wide standard error's
// is (0 when unknown).
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();
int StandardErrorColumns();

} // namespace tarnwick
