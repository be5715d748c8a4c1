#include "archive/kaldo.h"

#include "archive/kaldo_signature.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <optional>

namespace tarnwick {

namespace {

// Reads the tree depth-first from just after the header. Every count and length from
// the file is checked against the bytes the host still holds before anything is
// allocated, so a damaged archive ends the reading instead of exhausting memory.
class TreeReader {
public:
    TreeReader(int fd, std::uint64_t hostLength, std::uint64_t start, bool treeOnly)
        : fd_(fd), hostLength_(hostLength), at_(start), treeOnly_(treeOnly) {}

    bool ReadRecord(KALDO_FILE& entry) {
        KaldoRecord record{};
        if (!Fits(record.size()) || ReadAt(fd_, at_, record) != record.size()) {
            return false;
        }
        at_ += record.size();
        entry = DecodeKaldoFile(record);
        return true;
    }

    // Reads what follows an entry: a directory's child table and its children's
    // contents, or a file's stored data. On failure the entry is left consistent
    // (a directory whose table was not read holds no children).
    bool ReadContent(KALDO_FILE& entry, int depth) {
        if (entry.IsDirectory()) {
            return ReadDirectory(entry, depth);
        }
        const std::uint64_t length = entry.StoredLength();
        if (treeOnly_) {
            at_ += length;
            return true;
        }
        if (!Fits(length)) {
            return false;
        }
        std::vector<std::uint8_t> stored(length);
        if (ReadAt(fd_, at_, stored) != length) {
            return false;
        }
        at_ += length;
        entry.Data = std::move(stored);
        return true;
    }

private:
    bool ReadDirectory(KALDO_FILE& dir, int depth) {
        const std::size_t count = dir.Count();
        const std::uint64_t tableBytes = KALDO_FILE::kRecordSize * count;
        if ((count != 0 && depth >= CKaldo::kMaxTreeDepth) || !Fits(tableBytes)) {
            dir.Free();
            return false;
        }
        std::vector<std::uint8_t> table(tableBytes);
        if (ReadAt(fd_, at_, table) != tableBytes) {
            dir.Free();
            return false;
        }
        at_ += tableBytes;
        dir.Size = static_cast<std::uint32_t>(tableBytes);
        dir.Children.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            KaldoRecord record{};
            std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(i * record.size()),
                        record.size(), record.begin());
            dir.Children[i] = DecodeKaldoFile(record);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!ReadContent(dir.Children[i], depth + 1)) {
                // Later siblings were never reached: no data, no child tables.
                for (std::size_t j = i + 1; j < count; ++j) {
                    dir.Children[j].Free();
                }
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] bool Fits(std::uint64_t length) const {
        return at_ <= hostLength_ && length <= hostLength_ - at_;
    }

    int fd_;
    std::uint64_t hostLength_;
    std::uint64_t at_;
    bool treeOnly_;
};

} // namespace

int CKaldo::Open(const std::filesystem::path& hostPath, bool treeOnly) {
    UniqueFd host = OpenFd(hostPath, FdOpen::Read);
    if (!host.Valid()) {
        return 1;
    }
    path_ = hostPath;
    baseOffset_ = 0;
    // A host without an archive leaves an empty root, never the tree of the host opened
    // before it.
    Clear();
    const KaldoSearch search = FindKaldoSignature(host.Get());
    baseOffset_ = static_cast<std::int64_t>(search.Offset);
    if (!search.Found) {
        return 2;
    }
    root_ = KALDO_FILE{};
    const std::optional<FileFacts> facts = FactsOfFd(host.Get());
    if (!facts) {
        return 3;
    }
    TreeReader reader(host.Get(), facts->Size, search.Offset + kKaldoSignatureSize, treeOnly);
    if (!reader.ReadRecord(root_)) {
        return 3;
    }
    return reader.ReadContent(root_, 0) ? 0 : 3;
}

} // namespace tarnwick
