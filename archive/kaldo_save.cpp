#include "archive/kaldo.h"

#include "archive/file_time.h"
#include "archive/kaldo_signature.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <limits>
#include <string>

namespace tarnwick {

namespace {

constexpr std::size_t kCopyBlock = 262'144;

// Assigns each entry's Offset depth-first (a directory's children follow its child
// table) and advances at to the end of the tree; false when an offset would not fit
// the 32-bit field.
bool LayOut(KALDO_FILE& entry, std::uint64_t& at) {
    if (at > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    entry.Offset = static_cast<std::uint32_t>(at);
    if (!entry.IsDirectory()) {
        at += entry.StoredLength();
        return true;
    }
    at += KALDO_FILE::kRecordSize * entry.Children.size();
    return std::all_of(entry.Children.begin(), entry.Children.end(),
                       [&at](KALDO_FILE& child) { return LayOut(child, at); });
}

// Collects output in large blocks and counts the writes that came out short.
class CountingWriter {
public:
    explicit CountingWriter(int fd) : fd_(fd) { buffer_.reserve(kCopyBlock); }

    void Put(std::span<const std::uint8_t> bytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        if (buffer_.size() >= kCopyBlock) {
            Flush();
        }
    }
    void PutZeros(std::uint64_t count) {
        const std::array<std::uint8_t, 256> zeros{};
        while (count > 0) {
            const auto n = std::min<std::uint64_t>(count, zeros.size());
            Put(std::span(zeros.data(), n));
            count -= n;
        }
    }
    void Flush() {
        if (!buffer_.empty() && !WriteAll(fd_, buffer_)) {
            ++shortWrites_;
        }
        buffer_.clear();
    }
    [[nodiscard]] int ShortWrites() const { return shortWrites_; }
    void CountFailure() { ++shortWrites_; }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    int shortWrites_ = 0;
};

void WriteContent(const KALDO_FILE& entry, CountingWriter& out) {
    if (!entry.IsDirectory()) {
        if (entry.Data) {
            out.Put(*entry.Data);
        }
        return;
    }
    for (const auto& child : entry.Children) {
        out.Put(EncodeKaldoFile(child));
    }
    for (const auto& child : entry.Children) {
        WriteContent(child, out);
    }
}

} // namespace

bool CKaldo::LoadMissingData(KALDO_FILE& entry, int hostFd, std::uint64_t hostLength) const {
    if (entry.IsDirectory()) {
        return std::all_of(entry.Children.begin(), entry.Children.end(), [&](KALDO_FILE& child) {
            return LoadMissingData(child, hostFd, hostLength);
        });
    }
    return entry.Data.has_value() || LoadStoredData(entry, hostFd, hostLength);
}

int CKaldo::Save() {
    // Replace the file a symbolic link points at, not the link.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path_, ec);
    if (ec) {
        target = path_;
    }
    UniqueFd host = OpenFd(target, FdOpen::ReadWrite);
    const std::optional<FileFacts> facts = host.Valid() ? FactsOfFd(host.Get()) : std::nullopt;
    if (!facts) {
        return 1;
    }
    const std::uint64_t hostLength = facts->Size;
    const auto base = static_cast<std::uint64_t>(baseOffset_);

    // Data that Open left on disk must be read before the layout moves the offsets.
    if (!LoadMissingData(root_, host.Get(), hostLength)) {
        return 1;
    }
    std::uint64_t total = KALDO_FILE::kRecordSize;
    if (!LayOut(root_, total)) {
        return 1;
    }

    if (total == KALDO_FILE::kRecordSize) {
        // An empty archive is never written; one found in the host is cut off. Cutting
        // is a single step, so the host is either the old file or the shorter one.
        if (base == 0 || hostLength <= base) {
            return 0;
        }
        if (!TruncateFd(host.Get(), base) || !SyncFd(host.Get())) {
            return 1;
        }
        return host.Close() ? 0 : 1;
    }

    const std::uint64_t archiveAt =
        (base + kKaldoAlignment - 1) / kKaldoAlignment * kKaldoAlignment;
    if (!facts->Regular) {
        return 1;
    }
    TAtomicFile temp(target, TempNaming::TmpSuffix);
    if (!temp.Open()) {
        return 1;
    }
    CountingWriter out(temp.Fd());
    const std::uint64_t kept = std::min(hostLength, archiveAt);
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::uint64_t at = 0; at < kept;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, kept - at));
        if (ReadAt(host.Get(), at, std::span(block.data(), want)) != want) {
            return 1;
        }
        out.Put(std::span(block.data(), want));
        at += want;
    }
    out.PutZeros(archiveAt - kept);

    out.Put(KaldoSignature());
    root_.Time = FileTimeNow();
    out.Put(EncodeKaldoFile(root_));
    WriteContent(root_, out);
    out.Flush();

    // Hosts are executables: the new file keeps the old one's owner where the caller
    // may set it and always its permission bits.
    if (!CopyOwnerAndMode(host.Get(), temp.Fd())) {
        out.CountFailure();
    }
    if (!SyncFd(temp.Fd()) || !temp.Close()) {
        out.CountFailure();
    }
    if (out.ShortWrites() != 0) {
        return out.ShortWrites();
    }
    host.Close();
    return temp.Commit() ? 0 : 1;
}

} // namespace tarnwick
