#include "archive/kaldo.h"

#include "archive/file_time.h"
#include "archive/kaldo_inflate.h"
#include "archive/kaldo_signature.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

#include <zlib.h>

#include <utility>

namespace tarnwick {

namespace {

constexpr char kSeparator = '\\';

struct PathStep {
    std::string_view Component;           // cut to 52 bytes
    std::optional<std::string_view> Rest; // from the "\" after the component
};

// Splits off the first component after an optional leading "\"; nothing when the
// path names the directory itself.
std::optional<PathStep> FirstComponent(std::string_view path) {
    if (!path.empty() && path.front() == kSeparator) {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        return std::nullopt;
    }
    const auto end = path.find(kSeparator);
    // Stored names were cut to 52 bytes by SetName, so the component is cut the same way to match
    // them.
    PathStep step{CutName(path.substr(0, end)), std::nullopt};
    if (end != std::string_view::npos) {
        // Rest keeps its "\", which the next call strips: "a\b\c" gives "a" and "\b\c". A trailing
        // "\" leaves just "\", which then names the directory already reached.
        step.Rest = path.substr(end);
    }
    return step;
}

KALDO_FILE* MatchChild(KALDO_FILE& dir, std::string_view name) {
    for (auto& child : dir.Children) {
        if (child.NameText() == name) {
            return &child;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> FileLength(int fd) {
    const std::optional<FileFacts> facts = FactsOfFd(fd);
    if (!facts) {
        return std::nullopt;
    }
    return facts->Size;
}

} // namespace

CKaldo::CKaldo() {
    Clear();
}

// Only the tree is reset; path_, baseOffset_ and addedCount_ keep their values.
void CKaldo::Clear() {
    root_ = KALDO_FILE{};
    root_.Flags = KALDO_FILE::kDirectoryFlag;
    root_.Size = KALDO_FILE::kTableStep;
    root_.Children.reserve(KALDO_FILE::kTableStep / KALDO_FILE::kRecordSize);
}

KALDO_FILE* CKaldo::FindDirectory(KALDO_FILE* start, std::string_view path) {
    KALDO_FILE* dir = start != nullptr ? start : &root_;
    for (;;) {
        // On the first round this rejects a start that is a file, a case FindEntry relies on.
        // Later rounds always hold a directory.
        if (!dir->IsDirectory()) {
            return nullptr;
        }
        const auto step = FirstComponent(path);
        if (!step) {
            return dir;
        }
        KALDO_FILE* child = MatchChild(*dir, step->Component);
        if (child == nullptr) {
            return nullptr;
        }
        if (!child->IsDirectory()) {
            return dir; // the walk ends at the directory that holds the file
        }
        if (!step->Rest) {
            return child;
        }
        dir = child;
        path = *step->Rest;
    }
}

KALDO_FILE* CKaldo::FindEntry(KALDO_FILE* start, std::string_view path) {
    KALDO_FILE* dir = start != nullptr ? start : &root_;
    if (!dir->IsDirectory()) {
        return nullptr;
    }
    const auto step = FirstComponent(path);
    if (!step) {
        return dir;
    }
    KALDO_FILE* child = MatchChild(*dir, step->Component);
    if (child == nullptr) {
        return nullptr;
    }
    if (!child->IsDirectory() && !step->Rest) {
        return child;
    }
    // Without a Rest, the empty path makes FindDirectory return child itself. A file gets here
    // only when more path follows it, and FindDirectory then answers null.
    return FindDirectory(child, step->Rest.value_or(std::string_view{}));
}

KALDO_FILE* CKaldo::FindChild(KALDO_FILE* dir, std::string_view name) {
    KALDO_FILE* d = dir != nullptr ? dir : &root_;
    if (!d->IsDirectory()) {
        return nullptr;
    }
    return MatchChild(*d, name);
}

KALDO_FILE* CKaldo::FindFile(std::string_view dirPath, std::string_view name) {
    KALDO_FILE* dir = FindDirectory(&root_, dirPath);
    if (dir == nullptr) {
        return nullptr;
    }
    // An empty name yields the directory itself and a name may also match a subdirectory, so the
    // result is filtered to files below.
    KALDO_FILE* entry = FindEntry(dir, name);
    return entry != nullptr && !entry->IsDirectory() ? entry : nullptr;
}

// Takes ownership of entry and keeps the child table, Size and the count in Flags in step. Growing
// the table can move the children, so pointers to entries of dir taken before the call must not be
// used after it.
int CKaldo::AppendChild(KALDO_FILE& dir, KALDO_FILE entry) {
    const std::size_t count = dir.Children.size();
    if (count >= KALDO_FILE::kMaxChildren) {
        return 1;
    }
    // The table's allocated length grows in steps of 20 entries and is recorded in Size.
    if (KALDO_FILE::kRecordSize * (count + 1) > dir.Size) {
        // A full table of 20 has Size 1,580; the 21st entry needs 1,659, so Size becomes 3,160,
        // room for 40. Open sets Size to the exact table length, so 3 entries (237 bytes) grow to
        // 1,817, room for 23.
        dir.Size += KALDO_FILE::kTableStep;
        dir.Children.reserve(dir.Size / KALDO_FILE::kRecordSize);
    }
    dir.Children.push_back(std::move(entry));
    // Bits 12-15 are kept. The limit above holds count + 1 to 4,095 at most, so it cannot spill
    // into them.
    dir.Flags = static_cast<std::uint16_t>((dir.Flags & ~KALDO_FILE::kCountMask) | (count + 1));
    return 0;
}

int CKaldo::AddEmptyFile(std::string_view dirPath, std::string_view name) {
    KALDO_FILE* dir = FindDirectory(&root_, dirPath);
    if (dir == nullptr) {
        return 1;
    }
    if (const KALDO_FILE* existing = FindChild(dir, name)) {
        // A file already there counts as success but is left untouched, and addedCount_ does not
        // rise.
        return existing->IsDirectory() ? 1 : 0;
    }
    KALDO_FILE entry;
    entry.SetName(name);
    entry.Time = FileTimeNow();
    // An empty vector, not an absent one: absent data means "still on the host", and the entry
    // would be read from there.
    entry.Data.emplace();
    if (AppendChild(*dir, std::move(entry)) != 0) {
        return 1;
    }
    ++addedCount_;
    return 0;
}

int CKaldo::ImportFile(std::string_view dirPath, const std::filesystem::path& sourcePath,
                       std::string_view name, std::optional<std::uint64_t> time, bool tooLarge,
                       std::uint64_t size) {
    KALDO_FILE* dir = FindDirectory(&root_, dirPath);
    if (dir == nullptr) {
        return 1;
    }
    KALDO_FILE* existing = FindChild(dir, name);
    if (existing != nullptr && existing->IsDirectory()) {
        return 1;
    }
    if (tooLarge || size > kMaxImportSize) {
        return 1;
    }
    if (existing == nullptr && dir->Children.size() >= KALDO_FILE::kMaxChildren) {
        return 1;
    }
    UniqueFd source = OpenFd(sourcePath, FdOpen::Read);
    if (!source.Valid()) {
        return 1;
    }
    std::uint64_t length = size;
    if (size == 0) {
        const auto measured = FileLength(source.Get());
        // A measured file obeys the same limit as a given size, so Size always fits.
        if (!measured || *measured > kMaxImportSize) {
            return 1;
        }
        length = *measured;
    }
    std::vector<std::uint8_t> raw(length);
    if (ReadAt(source.Get(), 0, raw) != length) {
        return 1;
    }
    source.Close();

    KALDO_FILE entry;
    entry.SetName(name);
    entry.Size = static_cast<std::uint32_t>(length);
    entry.Time = time.value_or(FileTimeNow());
    // The rule looks at the size the caller gave, so a measured file is stored raw.
    if (size > kStoreRawUpTo) {
        std::vector<std::uint8_t> packed(length);
        uLongf packedLength = packed.size();
        if (::compress(packed.data(), &packedLength, raw.data(), raw.size()) == Z_OK) {
            packed.resize(packedLength);
            packed.shrink_to_fit();
            entry.PackedSize = static_cast<std::uint32_t>(packedLength);
            entry.Data = std::move(packed);
        }
    }
    if (!entry.Data) {
        entry.Data = std::move(raw);
    }

    if (existing != nullptr) {
        *existing = std::move(entry);
    } else if (AppendChild(*dir, std::move(entry)) != 0) {
        return 1;
    }
    ++addedCount_;
    return 0;
}

bool CKaldo::LoadStoredData(KALDO_FILE& entry, int hostFd, std::uint64_t hostLength) const {
    const std::uint64_t at =
        static_cast<std::uint64_t>(baseOffset_) + kKaldoSignatureSize + std::uint64_t{entry.Offset};
    const std::uint64_t length = entry.StoredLength();
    // Testing at first keeps the subtraction from wrapping. With a host of 1,000 bytes and at =
    // 900, a length of 200 exceeds the 100 left and is refused before memory is allocated for it.
    if (at > hostLength || length > hostLength - at) {
        return false;
    }
    std::vector<std::uint8_t> stored(length);
    if (ReadAt(hostFd, at, stored) != length) {
        return false;
    }
    entry.Data = std::move(stored);
    return true;
}

std::optional<std::vector<std::uint8_t>> CKaldo::ExportFile(std::string_view dirPath,
                                                            std::string_view name) {
    KALDO_FILE* entry = FindFile(dirPath, name);
    if (entry == nullptr) {
        return std::nullopt;
    }
    // No import stores more than kMaxImportSize bytes, packed or not, so a larger field is
    // damage; below it a claimed Size still counts only once the stored bytes give it.
    if (entry->Size > kMaxImportSize || entry->PackedSize > kMaxImportSize) {
        return std::nullopt;
    }
    if (!entry->Data) {
        UniqueFd host = OpenFd(path_, FdOpen::Read);
        if (!host.Valid()) {
            return std::nullopt;
        }
        const auto hostLength = FileLength(host.Get());
        if (!hostLength || !LoadStoredData(*entry, host.Get(), *hostLength)) {
            return std::nullopt;
        }
    }
    const std::vector<std::uint8_t>& stored = *entry->Data;
    if (entry->PackedSize == 0) {
        if (stored.size() != entry->Size) {
            return std::nullopt;
        }
        return stored;
    }
    if (stored.size() != entry->PackedSize) {
        return std::nullopt;
    }
    return InflateExactly(stored, entry->Size);
}

} // namespace tarnwick
