#include "link/czutchan.h"

#include "hexfile/hex.h"
#include "link/bootloader_protocol.h"
#include "link/frame_crc.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "link/page_check.h"
#include "product/firmware_info.h"
#include "product/fuse_check.h"
#include "product/version_mark.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace tarnwick {

namespace {

constexpr int Attempts = 3;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The unimplemented top byte of each 24-bit instruction word reads as 0 on some families.
bool IgnoredByte(const FamilyProtocol& family, std::uint32_t pageOffset) {
    // True for offsets 3, 7, 11 and so on, counted from the start of the page.
    return family.PhantomTopByte && pageOffset % 4 == 3;
}

// The verify skips the start vector the bootloader keeps and an information form that lies
// inside the image: of the length bytes of the page at address, [From, To) are compared.
struct ComparedBytes {
    std::uint32_t From = 0;
    std::uint32_t To = 0;
};

ComparedBytes ComparedInPage(const FamilyProtocol& family, std::uint32_t address,
                             std::uint32_t pageSize, std::uint32_t length) {
    ComparedBytes bytes{0, length};
    if (address == 0 && family.KeepsStartVector) {
        // If the image is shorter than the start vector, From ends up beyond To and the compare
        // loops do nothing.
        bytes.From = kStartVectorBytes;
    }
    if (family.PageEndsInfoForm(address, pageSize)) {
        // The minimum matters for a short last page: with 256-byte pages and a 44-byte form a full
        // page is compared up to 212, but a page of 100 bytes only up to 100.
        bytes.To = std::min(bytes.To, pageSize - family.InfoFormSize);
    }
    return bytes;
}

bool SameBytes(std::span<const std::uint8_t> unit, std::span<const std::uint8_t> image,
               std::uint32_t from, std::uint32_t to, const FamilyProtocol& family) {
    for (std::uint32_t i = from; i < to; ++i) {
        if (!IgnoredByte(family, i) && unit[i] != image[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Builds the three checksums the unit should report: over the whole page, its even bytes and its
// odd bytes. Ignored bytes are set to 0 but not dropped, so with a phantom top byte the first
// eight bytes give an odd row of bytes 1, 0, 5, 0.
PageCrcs ExpectedPageCrcs(std::span<const std::uint8_t> page, ProcessorFamily family) {
    const FamilyProtocol& protocol = ProtocolOf(family);
    std::vector<std::uint8_t> all(page.begin(), page.end());
    std::vector<std::uint8_t> even;
    std::vector<std::uint8_t> odd;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (IgnoredByte(protocol, static_cast<std::uint32_t>(i))) {
            all[i] = 0;
        }
        (i % 2 == 0 ? even : odd).push_back(all[i]);
    }
    return {FrameCrc(all), FrameCrc(even), FrameCrc(odd)};
}

// Only families that commit their writes get the given timeout; for the others the command runs
// under the timeout already in force.
int CZUTchan::PacedWhenCommitting(std::uint32_t timeoutMs, const std::function<int()>& command) {
    return ProtocolOf(Head_.Family).CommitsWrites
               ? WithTimeout(static_cast<int>(timeoutMs), command)
               : command();
}

// Sends the commit whatever the family is, so the callers test CommitsWrites first.
int CZUTchan::CommitWrites() {
    return WithTimeout(kCommitTimeoutMs, [this] { return SendCmdU8(kCmdPrepare, kPrepareCommit); });
}

bool CZUTchan::RunUploadPhase(int phase) {
    switch (static_cast<UploadPhase>(phase)) {
    case UploadPhase::LoadFile:
        return LoadUploadFile();
    case UploadPhase::BootSign: {
        ShowPhase(PhaseBootSign);
        const int result = MarkBootSign();
        upload_.VerifyMismatches = 0;
        return StopRequested == 0 && StepOutcome(result == 0, ErrorBootSign);
    }
    case UploadPhase::Program: {
        ShowPhase(PhaseUploading);
        const int result = UploadImage();
        if (StopRequested != 0) {
            return false;
        }
        if (result == 0) {
            return AdvancePhase(settings_.SkipVerify ? Before(UploadPhase::LockProcessor)
                                                     : Before(UploadPhase::Verify));
        }
        return StepOutcome(result == 0, ErrorUploading);
    }
    case UploadPhase::Verify: {
        ShowPhase(PhaseVerifying);
        const int result = Head_.CommandSet != 0 ? VerifyByCrc() : VerifyByReadback();
        if (StopRequested != 0) {
            return false;
        }
        if (result == -1) {
            if (++upload_.VerifyMismatches > 1) {
                EndJob(JobEnd::StepFailed, {}, ErrorVerifyMismatch);
                return false;
            }
            return AdvancePhase(Before(UploadPhase::Program));
        }
        return StepOutcome(result == 0, ErrorVerifying);
    }
    case UploadPhase::LockProcessor:
        if (!ProtocolOf(Head_.Family).LocksProcessor) {
            return AdvancePhase(Before(UploadPhase::FinishBoot));
        }
        ShowPhase(PhaseLockProcessor);
        return StopRequested == 0 && StepOutcome(LockProcessor() == 0, ErrorLocking);
    case UploadPhase::FinishBoot: {
        ShowPhase(PhaseFinishBoot);
        const int result = FinishBoot();
        if (StopRequested != 0) {
            return false;
        }
        if (result == 0) {
            EndJob(JobEnd::Succeeded, {}, {});
            return false;
        }
        return StepOutcome(result == 0, ErrorFinish);
    }
    default:
        EndJob(JobEnd::None, {}, {});
        return false;
    }
}

bool CZUTchan::LoadUploadFile() {
    ShowPhase(PhaseLoadHex);
    Image_.AddressLimit = ProtocolOf(Head_.Family).FileAddressLimit;
    if (LoadFirmwareImage(Image_, upload_.Firmware) != 0) {
        EndJob(JobEnd::FileNotLoaded, Image_.Message(), ErrorLoadHex);
        return false;
    }
    if (Image_.ComputePageMarks(Head_.PageSize) < 0) {
        EndJob(JobEnd::FileNotLoaded, "LoadHex: PageHex - Not enought memory !", ErrorLoadHex);
        return false;
    }
    SetWeights(UploadWeights(Head_.PageSize, Image_.PageCount, Image_.UsedPages,
                             Head_.CommandSet != 0, Head_.CommandSet));
    return AdvancePhase(Before(UploadPhase::BootSign));
}

// Sets the boot flag to stay ahead of programming; FinishBoot writes the stable flag at the end. A
// family that commits its writes is left alone when the information held in Head_ already shows
// the stay flag.
int CZUTchan::MarkBootSign() {
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    if (family.CommitsWrites && Head_.FirmwareInfo[kInfoBootFlag] == kBootFlagStay) {
        return 0;
    }
    // The place of the information form is worked out from the image length, so this step needs
    // the loaded file.
    const std::uint32_t address = family.InfoAddress(Image_.Length) + family.BootSignOffset;
    std::array<std::uint8_t, kMaxBootSignBytes> stay{};
    stay.fill(kBootFlagStay);
    // The array has room for the largest sign; only the bytes this family uses are sent.
    const auto cleared = std::span(stay).first(family.BootSignBytes);
    if (PacedWhenCommitting(kCommittingPageTimeoutMs,
                            [&] { return WriteBlock(address, cleared); }) != 0) {
        return 1;
    }
    return family.CommitsWrites && CommitWrites() != 0 ? 1 : 0;
}

// Goes through the image page by page: marked pages are written, unmarked ones only erased. A stop
// between two pages returns 0, and the caller has to look at StopRequested.
int CZUTchan::UploadImage() {
    if (SendCmdU8(kCmdPrepare, kPrepareProgramming) != 0) {
        return 1;
    }
    const std::uint32_t s = Image_.Length;
    const auto p = static_cast<std::uint32_t>(Head_.PageSize);
    const std::span<const std::uint8_t> bytes(Image_.Bytes);
    // Signed and 64 bits wide, so that -1 equals no page address before the first page is done.
    std::int64_t prevEnd = -1;
    int written = 0;
    int erased = 0;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        // Computed anew from both counts, because a written page and an erased page weigh
        // differently.
        StepProgress = WrittenPageUnits(Head_.PageSize) * written + ErasedPageUnits * erased;
        int result = 0;
        // A last page that the image fills only in part is sent whatever its mark says. With 1000
        // bytes and 256-byte pages, the page at 768 sends 232 bytes; taking a full page would run
        // past the image.
        if (a + p > s) {
            result = PacedWhenCommitting(kCommittingPageTimeoutMs,
                                         [&] { return WriteBlock(a, bytes.subspan(a, s - a)); });
        } else if (Image_.PageMarks.at(a / p) != 0) {
            result = PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
                return WritePage(a, prevEnd, bytes.subspan(a, p));
            });
            // The next page's address equals prevEnd only after a written page. An erase leaves
            // prevEnd at the erased page's own start, so a written page that follows does not look
            // like a continuation.
            prevEnd = a + p;
            ++written;
        } else {
            result = PacedWhenCommitting(kCommittingPageTimeoutMs,
                                         [&] { return SetAddress(a, kAddressErase); });
            prevEnd = a;
            ++erased;
        }
        if (result != 0) {
            return 1;
        }
    }
    StepProgress = WrittenPageUnits(Head_.PageSize) * written + ErasedPageUnits * erased;
    return 0;
}

// Compares each page of the unit with the image and stops at the first difference. The result is
// -1 for a difference and 1 for a failed or short read, which lets the caller program again only
// for the former.
int CZUTchan::VerifyByReadback() {
    const std::uint32_t s = Image_.Length;
    const auto p = static_cast<std::uint32_t>(Head_.PageSize);
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * ReadPageUnits(Head_.PageSize);
        // A whole page is asked for even at the end of the image, and a shorter answer fails,
        // because the view below spans a full page.
        if (ReadBlock(a, Head_.PageSize) != 0 || RxLength() < Head_.PageSize) {
            return 1;
        }
        // With 1000 bytes and 256-byte pages, the last page at 768 compares 232 bytes.
        const std::uint32_t n = a + p >= s ? s - a : p;
        const ComparedBytes compared = ComparedInPage(family, a, p, n);
        const std::span<const std::uint8_t> unit(RxData().data(), p);
        const std::span<const std::uint8_t> image(Image_.Bytes.data() + a, n);
        for (std::uint32_t i = compared.From; i < compared.To; ++i) {
            if (unit[i] != image[i]) {
                return -1;
            }
        }
    }
    StepProgress = ReadPageUnits(Head_.PageSize) * Image_.PageCount;
    return 0;
}

// Gives the same results as VerifyByReadback, but lets the unit compute checksums for the pages
// that are compared in full, which saves transferring their data.
int CZUTchan::VerifyByCrc() {
    const std::uint32_t s = Image_.Length;
    const auto p = static_cast<std::uint32_t>(Head_.PageSize);
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * CrcPageUnits;
        const std::span<const std::uint8_t> image(Image_.Bytes.data() + a, std::min(p, s - a));
        // A view of the receive buffer, looked at only after ReadBlock below has filled it.
        const std::span<const std::uint8_t> unit(RxData().data(), p);
        // Pages with bytes the verify skips, and the last page, are read and compared; the
        // others are checked by their checksums.
        const bool wholePage =
            a + p < s && !(a == 0 && family.KeepsStartVector) && !family.PageEndsInfoForm(a, p);
        // The last page is excluded even when it is full: with 1024 bytes and 256-byte pages, 768
        // + 256 is not below 1024.
        if (wholePage) {
            // The answer needs six bytes to hold the three checksums.
            if (ReadPageCrc(a) != 0 || RxLength() < 6) {
                return 1;
            }
            if (PageCrcsOfAnswer(RxData().first<6>()) == ExpectedPageCrcs(image, Head_.Family)) {
                continue;
            }
            // The page is read once more, as the bootloader's own read-back after a bad
            // checksum; its data are not compared.
            if (ReadBlock(a, Head_.PageSize) != 0) {
                return 1;
            }
            return -1;
        }
        if (ReadBlock(a, Head_.PageSize) != 0 || RxLength() < Head_.PageSize) {
            return 1;
        }
        const ComparedBytes compared =
            ComparedInPage(family, a, p, static_cast<std::uint32_t>(image.size()));
        if (!SameBytes(unit, image, compared.From, compared.To, family)) {
            return -1;
        }
    }
    StepProgress = CrcPageUnits * Image_.PageCount + Head_.PageSize / 4;
    return 0;
}

// Locks the boot section if it is still open, then reads the fuses back to prove it. Command set 0
// and a section already locked count as done without any command.
int CZUTchan::LockProcessor() {
    if (Head_.CommandSet == 0) {
        return 0;
    }
    const std::uint8_t lockByte = Head_.FuseBytes[1];
    if (AvrBootLocked(lockByte)) {
        return 0;
    }
    const std::uint8_t value = AvrBootLockValue(lockByte);
    // The value is followed by its complement: 0xEF would be sent as 0xEF, 0x10.
    std::array<std::uint8_t, 2> command{value, static_cast<std::uint8_t>(~value)};
    if (SendCommand(kCmdWriteLock, 2, command) != 0) {
        return 1;
    }
    Pause(6);
    if (SendCmd(kCmdReadFuses) != 0) {
        return 1;
    }
    // At most 8 bytes are taken. An answer of fewer than two leaves the old, unlocked lock byte in
    // place, so the step then fails.
    const auto n = static_cast<std::size_t>(std::clamp(RxLength(), 0, 8));
    std::copy_n(RxData().begin(), n, Head_.FuseBytes.begin());
    return AvrBootLocked(Head_.FuseBytes[1]) ? 0 : 1;
}

// Changes Head_.FirmwareInfo in place; FinishBoot builds the block it writes from that.
void CZUTchan::FillFinishInfo() {
    tarnwick::FirmwareInfo& info = Head_.FirmwareInfo;
    info[kInfoBootFlag] = kBootFlagStable;
    const SerialNumber serial = FirmwareSerialNumber(info);
    // A serial number of nothing but 0xFF counts as not set. It is replaced, as is one marked
    // defective; otherwise the unit keeps its number through the upload.
    const bool noSerial =
        std::all_of(serial.begin(), serial.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (noSerial || (Head_.FirmwareState & kInfoDefectSerialNumber) != 0) {
        SetFirmwareSerialNumber(info,
                                NewSerialNumber(static_cast<std::uint8_t>(WorkerRandom() & 0xFF)));
    }
    SetFirmwareProgrammedTime(info, static_cast<std::uint32_t>(std::time(nullptr)));
    SetFirmwareVersionMark(info, upload_.Firmware.Mark);
    // Only the plain form has room for the head table's copy (the family that keeps its head
    // table in program memory).
    if (ProtocolOf(Head_.Family).PlainInfoForm()) {
        std::copy(Head_.AvrHeadTable.begin(), Head_.AvrHeadTable.end(),
                  info.begin() + kInfoHeadTableCopy);
        info[kInfoCustomerVersion] = Head_.AvrHeadTable[4];
    }
}

// Writes the information form and reads it back until it matches. The stable flag is part of this
// form, which is why the step comes after programming, verifying and locking.
int CZUTchan::FinishBoot() {
    FillFinishInfo();
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    std::array<std::uint8_t, kFirmwareInfoSize> block{};
    const std::uint32_t n = family.InfoFormSize;
    const std::uint32_t w = family.InfoAddress(Image_.Length);
    if (family.PlainInfoForm()) {
        block = Head_.FirmwareInfo;
    } else {
        const FirmwareInfo44 form = FromFirmwareInfo(Head_.FirmwareInfo);
        std::copy(form.begin(), form.end(), block.begin());
        // Copied after the form, because it replaces the form's first bytes: this block also
        // carries the image's start vector. The minimum guards against an image shorter than the
        // vector.
        std::copy_n(Image_.Bytes.begin(), std::min<std::size_t>(kStartVectorBytes, Image_.Length),
                    block.begin());
    }
    const std::span<const std::uint8_t> data(block.data(), n);
    bool confirmed = false;
    // Each round writes the block once and tries to read it up to three times, so there are at
    // most 3 writes and 9 reads.
    for (int attempt = 0; attempt < Attempts && !confirmed; ++attempt) {
        if (PacedWhenCommitting(kCommittingPageTimeoutMs, [&] { return WriteBlock(w, data); }) !=
                0 ||
            SetAddress(w, 0) != 0 || SetAddress(w, kAddressFetch) != 0) {
            return 1;
        }
        for (int read = 0; read < Attempts; ++read) {
            if (SetAddress(w, 0) != 0) {
                return 1;
            }
            if (SendCmdU8(kCmdReadBuffer, n) == 0) {
                // The length is tested first, so that bytes beyond a short answer are not
                // compared.
                confirmed = RxLength() >= static_cast<int>(n) &&
                            std::equal(data.begin(), data.end(), RxData().begin());
                // An answered read ends the inner loop even if the bytes differ: only a new write
                // can help then, while a failed read is just repeated.
                break;
            }
            Pause(kRetryPauseMs);
        }
        if (!confirmed) {
            Pause(kRetryPauseMs);
        }
    }
    if (!confirmed) {
        return 1;
    }
    // The commit comes only after the block was read back correctly.
    if (family.CommitsWrites && CommitWrites() != 0) {
        return 1;
    }
    return 0;
}

} // namespace tarnwick
