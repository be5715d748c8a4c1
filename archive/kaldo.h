#pragma once

#include "archive/kaldo_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

// A packed archive: a tree of named, optionally zlib-compressed files that lives at
// the end of a host file (an executable) and is found again by its signature.
//
// Result codes follow the archive's conventions: 0 is success. Directory paths inside
// the archive are narrow text with "\" between components; a leading "\" is optional
// and "" or "\" is the root. Names compare byte for byte. A null start or dir means
// the root. Returned entries point into the tree and stay valid until the tree changes.
class CKaldo {
public:
    // Largest file ImportFile accepts.
    static constexpr std::uint64_t kMaxImportSize = 0x500000; // 5,242,880 bytes
    // Files of at most this many bytes (as given by the caller) are stored raw.
    static constexpr std::uint64_t kStoreRawUpTo = 100;
    // Directories nested deeper than this are taken as a damaged tree by Open.
    static constexpr int kMaxTreeDepth = 64;

    CKaldo();

    // Frees the tree; the root becomes an empty directory with room for 20 entries.
    void Clear();

    // Finds the archive in hostPath and reads its tree (treeOnly: without the files'
    // data, which ExportFile and Save then read from the host when needed).
    // 0 opened, 1 host cannot be opened, 2 no archive in it, 3 tree unreadable.
    // On 1 and 2 the previous tree stays; on 3 the entries read so far stay.
    int Open(const std::filesystem::path& hostPath, bool treeOnly);

    // Writes the tree into the host that Open last opened: at BaseOffset rounded up to
    // 256 (zero bytes in between), cutting whatever followed. An empty tree removes an
    // archive found there. The host is replaced as a whole, so a failure leaves the old
    // file in place. 0 written; 1 host cannot be opened, read or replaced; otherwise the
    // number of writes that came out short.
    int Save();

    KALDO_FILE* FindDirectory(KALDO_FILE* start, std::string_view path);
    // Like FindDirectory, but a single name also yields a file of that name.
    KALDO_FILE* FindEntry(KALDO_FILE* start, std::string_view path);
    // The first child whose whole name equals name (not cut to 52 bytes).
    KALDO_FILE* FindChild(KALDO_FILE* dir, std::string_view name);
    // The file name in the directory dirPath; null when the directory does not exist.
    KALDO_FILE* FindFile(std::string_view dirPath, std::string_view name);

    // Adds an empty file stamped with the current time. 0 added or already a file of
    // that name; 1 no such directory, a directory of that name, or the directory full.
    int AddEmptyFile(std::string_view dirPath, std::string_view name);

    // Imports sourcePath as name into dirPath, replacing a file of that name in place.
    // time is a FILETIME (now when absent); tooLarge tells that the file is 4 GiB or
    // more; size is its length, or 0 to measure it. A file is compressed only when the
    // given size is above 100 bytes and compression makes it no longer (so a measured
    // file is stored raw). 0 imported; 1 refused or unreadable.
    int ImportFile(std::string_view dirPath, const std::filesystem::path& sourcePath,
                   std::string_view name, std::optional<std::uint64_t> time, bool tooLarge,
                   std::uint64_t size);

    // The uncompressed bytes of the file name in dirPath, or nothing for a missing
    // entry, a directory, an unreadable host, a Size or PackedSize above kMaxImportSize,
    // or a stream that does not inflate to exactly Size bytes. Memory follows what the
    // stream yields, never the Size it claims.
    std::optional<std::vector<std::uint8_t>> ExportFile(std::string_view dirPath,
                                                        std::string_view name);

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
    // Where Open found the archive; when it found none, the host's length.
    [[nodiscard]] std::int64_t BaseOffset() const { return baseOffset_; }
    [[nodiscard]] int AddedCount() const { return addedCount_; }
    [[nodiscard]] const KALDO_FILE& Root() const { return root_; }
    KALDO_FILE& Root() { return root_; }

private:
    bool LoadStoredData(KALDO_FILE& entry, int hostFd, std::uint64_t hostLength) const;
    bool LoadMissingData(KALDO_FILE& entry, int hostFd, std::uint64_t hostLength) const;
    int AppendChild(KALDO_FILE& dir, KALDO_FILE entry);

    std::filesystem::path path_;
    std::int64_t baseOffset_ = 0;
    int addedCount_ = 0;
    KALDO_FILE root_;
};

} // namespace tarnwick
