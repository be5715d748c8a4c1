#include "link/jobs/upload_job.h"

#include "hexfile/hex.h"
#include "link/bootloader_protocol.h"
#include "link/frame_crc.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "link/link_timeouts.h"
#include "link/page_check.h"
#include "link/sleep_ms.h"
#include "product/firmware_info.h"
#include "product/fuse_check.h"
#include "product/version_mark.h"

#include <algorithm>
#include <ctime>
#include <functional>

namespace tarnwick {

namespace {

constexpr int Attempts = 3;

// The unimplemented top byte of each 24-bit instruction word reads as 0 on some families.
bool IgnoredByte(const FamilyProtocol& family, std::uint32_t pageOffset) {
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
        bytes.From = kStartVectorBytes;
    }
    if (family.PageEndsInfoForm(address, pageSize)) {
        bytes.To = std::min(bytes.To, pageSize - family.InfoFormSize);
    }
    return bytes;
}

// Both verifies walk the image page by page, with unitsPerPage of progress for each page
// done, until a page is found different or cannot be read, or a stop is asked for.
VerifyResult VerifyPages(JobContext& c, int unitsPerPage,
                         const std::function<VerifyResult(std::uint32_t address)>& verifyPage) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return VerifyResult::Stopped;
        }
        c.Steps.SetStepProgress(static_cast<int>(a / p) * unitsPerPage);
        if (const VerifyResult page = verifyPage(a); page != VerifyResult::Matches) {
            return page;
        }
    }
    return VerifyResult::Matches;
}

// The page at address read back and compared with the file's bytes, but for those the
// verify skips; the phantom top bytes are skipped only where phantomSkipped.
VerifyResult ReadAndCompare(JobContext& c, std::uint32_t address, bool phantomSkipped) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    if (c.Commands.ReadBlock(address, c.Unit.Head.PageSize) != ExchangeResult::Answered ||
        c.Commands.RxLength() < c.Unit.Head.PageSize) {
        return VerifyResult::Failed;
    }
    const std::span<const std::uint8_t> unit(c.Commands.RxData().data(), p);
    const std::span<const std::uint8_t> image(c.Unit.Image.Bytes.data() + address,
                                              std::min(p, s - address));
    const ComparedBytes compared =
        ComparedInPage(family, address, p, static_cast<std::uint32_t>(image.size()));
    for (std::uint32_t i = compared.From; i < compared.To; ++i) {
        if (!(phantomSkipped && IgnoredByte(family, i)) && unit[i] != image[i]) {
            return VerifyResult::Differs;
        }
    }
    return VerifyResult::Matches;
}

} // namespace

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

StepVerdict UploadJob::Step(JobContext& c, int phase) {
    switch (static_cast<UploadPhase>(phase)) {
    case UploadPhase::LoadFile:
        return LoadFile(c);
    case UploadPhase::BootSign: {
        c.Steps.ShowPhase(PhaseBootSign);
        const StepWork work = MarkBootSign(c);
        verifyMismatches_ = 0;
        return c.Steps.Stopping() ? StepVerdict::Stopped() : StepVerdict::Of(work, ErrorBootSign);
    }
    case UploadPhase::Program: {
        c.Steps.ShowPhase(PhaseUploading);
        const StepWork work = UploadImage(c);
        if (c.Steps.Stopping() || work == StepWork::Stopped) {
            return StepVerdict::Stopped();
        }
        if (work == StepWork::Done) {
            return StepVerdict::GoTo(c.Settings.SkipVerify ? Before(UploadPhase::LockProcessor)
                                                           : Before(UploadPhase::Verify));
        }
        return StepVerdict::Failed(ErrorUploading);
    }
    case UploadPhase::Verify: {
        c.Steps.ShowPhase(PhaseVerifying);
        const VerifyResult result =
            c.Unit.Head.CommandSet != 0 ? VerifyByCrc(c) : VerifyByReadback(c);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        switch (result) {
        case VerifyResult::Matches:
            return StepVerdict::Passed();
        case VerifyResult::Differs:
            if (++verifyMismatches_ > 1) {
                return StepVerdict::Ended(JobEnd::StepFailed, {}, ErrorVerifyMismatch);
            }
            return StepVerdict::GoTo(Before(UploadPhase::Program));
        case VerifyResult::Failed:
            return StepVerdict::Failed(ErrorVerifying);
        case VerifyResult::Stopped:
            break;
        }
        return StepVerdict::Stopped();
    }
    case UploadPhase::LockProcessor:
        if (!ProtocolOf(c.Unit.Head.Family).LocksProcessor) {
            return StepVerdict::GoTo(Before(UploadPhase::FinishBoot));
        }
        c.Steps.ShowPhase(PhaseLockProcessor);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        return StepVerdict::Of(LockProcessor(c), ErrorLocking);
    case UploadPhase::FinishBoot: {
        c.Steps.ShowPhase(PhaseFinishBoot);
        const StepWork work = FinishBoot(c);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        if (work == StepWork::Done) {
            return StepVerdict::Ended(JobEnd::Succeeded);
        }
        return StepVerdict::Failed(ErrorFinish);
    }
    }
    return StepVerdict::Ended(JobEnd::None);
}

StepVerdict UploadJob::LoadFile(JobContext& c) {
    c.Steps.ShowPhase(PhaseLoadHex);
    THexFile& image = c.Unit.Image;
    const DeviceHead& head = c.Unit.Head;
    image.AddressLimit = ProtocolOf(head.Family).FileAddressLimit;
    if (!LoadFirmwareImage(image, firmware_)) {
        return StepVerdict::Ended(JobEnd::FileNotLoaded, image.Message(), ErrorLoadHex);
    }
    if (image.ComputePageMarks(head.PageSize) < 0) {
        return StepVerdict::Ended(JobEnd::FileNotLoaded, "LoadHex: PageHex - Not enought memory !",
                                  ErrorLoadHex);
    }
    weights_ = UploadWeights(head.PageSize, image.PageCount, image.UsedPages, head.CommandSet != 0,
                             head.CommandSet);
    return StepVerdict::GoTo(Before(UploadPhase::BootSign));
}

StepWork UploadJob::MarkBootSign(JobContext& c) {
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    if (family.CommitsWrites && c.Unit.Head.FirmwareInfo[kInfoBootFlag] == kBootFlagStay) {
        return StepWork::Done;
    }
    const std::uint32_t address = family.InfoAddress(c.Unit.Image.Length) + family.BootSignOffset;
    std::array<std::uint8_t, kMaxBootSignBytes> stay{};
    stay.fill(kBootFlagStay);
    const auto cleared = std::span(stay).first(family.BootSignBytes);
    if (c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
            return c.Commands.WriteBlock(address, cleared);
        }) != ExchangeResult::Answered) {
        return StepWork::Failed;
    }
    return family.CommitsWrites ? WorkOf(c.Commands.CommitWrites()) : StepWork::Done;
}

StepWork UploadJob::UploadImage(JobContext& c) {
    if (c.Commands.SendCmdU8(kCmdPrepare, kPrepareProgramming) != ExchangeResult::Answered) {
        return StepWork::Failed;
    }
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const std::span<const std::uint8_t> bytes(c.Unit.Image.Bytes);
    std::int64_t prevEnd = -1;
    int written = 0;
    int erased = 0;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return StepWork::Stopped;
        }
        c.Steps.SetStepProgress(WrittenPageUnits(c.Unit.Head.PageSize) * written +
                                ErasedPageUnits * erased);
        ExchangeResult result = ExchangeResult::Answered;
        if (a + p > s) {
            result = c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
                return c.Commands.WriteBlock(a, bytes.subspan(a, s - a));
            });
        } else if (c.Unit.Image.PageMarks.at(a / p) != 0) {
            result = c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
                return c.Commands.WritePage(a, prevEnd, bytes.subspan(a, p));
            });
            prevEnd = a + p;
            ++written;
        } else {
            result = c.Commands.PacedWhenCommitting(
                kCommittingPageTimeoutMs, [&] { return c.Commands.SetAddress(a, kAddressErase); });
            prevEnd = a;
            ++erased;
        }
        if (result != ExchangeResult::Answered) {
            return StepWork::Failed;
        }
    }
    c.Steps.SetStepProgress(WrittenPageUnits(c.Unit.Head.PageSize) * written +
                            ErasedPageUnits * erased);
    return StepWork::Done;
}

VerifyResult UploadJob::VerifyByReadback(JobContext& c) {
    const VerifyResult result =
        VerifyPages(c, ReadPageUnits(c.Unit.Head.PageSize),
                    [&c](std::uint32_t a) { return ReadAndCompare(c, a, false); });
    if (result == VerifyResult::Matches) {
        c.Steps.SetStepProgress(ReadPageUnits(c.Unit.Head.PageSize) * c.Unit.Image.PageCount);
    }
    return result;
}

VerifyResult UploadJob::VerifyByCrc(JobContext& c) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    const VerifyResult result = VerifyPages(c, CrcPageUnits, [&](std::uint32_t a) {
        // Pages with bytes the verify skips, and the last page, are read and compared; the
        // others are checked by their checksums.
        const bool wholePage =
            a + p < s && !(a == 0 && family.KeepsStartVector) && !family.PageEndsInfoForm(a, p);
        if (!wholePage) {
            return ReadAndCompare(c, a, true);
        }
        if (c.Commands.ReadPageCrc(a) != ExchangeResult::Answered || c.Commands.RxLength() < 6) {
            return VerifyResult::Failed;
        }
        const std::span<const std::uint8_t> image(c.Unit.Image.Bytes.data() + a, p);
        if (PageCrcsOfAnswer(c.Commands.RxData().first<6>()) ==
            ExpectedPageCrcs(image, c.Unit.Head.Family)) {
            return VerifyResult::Matches;
        }
        // The page is read once more, as the bootloader's own read-back after a bad
        // checksum; its data are not compared.
        if (c.Commands.ReadBlock(a, c.Unit.Head.PageSize) != ExchangeResult::Answered) {
            return VerifyResult::Failed;
        }
        return VerifyResult::Differs;
    });
    if (result == VerifyResult::Matches) {
        c.Steps.SetStepProgress(CrcPageUnits * c.Unit.Image.PageCount + c.Unit.Head.PageSize / 4);
    }
    return result;
}

StepWork UploadJob::LockProcessor(JobContext& c) {
    if (c.Unit.Head.CommandSet == 0) {
        return StepWork::Done;
    }
    const std::uint8_t lockByte = c.Unit.Head.FuseBytes[1];
    if (AvrBootLocked(lockByte)) {
        return StepWork::Done;
    }
    const std::uint8_t value = AvrBootLockValue(lockByte);
    std::array<std::uint8_t, 2> command{value, static_cast<std::uint8_t>(~value)};
    if (c.Commands.SendCommand(kCmdWriteLock, 2, command) != ExchangeResult::Answered) {
        return StepWork::Failed;
    }
    SleepMs(6);
    if (c.Commands.SendCmd(kCmdReadFuses) != ExchangeResult::Answered) {
        return StepWork::Failed;
    }
    const auto n = static_cast<std::size_t>(std::clamp(c.Commands.RxLength(), 0, 8));
    std::copy_n(c.Commands.RxData().begin(), n, c.Unit.Head.FuseBytes.begin());
    return AvrBootLocked(c.Unit.Head.FuseBytes[1]) ? StepWork::Done : StepWork::Failed;
}

void UploadJob::FillFinishInfo(JobContext& c) {
    tarnwick::FirmwareInfo& info = c.Unit.Head.FirmwareInfo;
    info[kInfoBootFlag] = kBootFlagStable;
    const SerialNumber serial = FirmwareSerialNumber(info);
    const bool noSerial =
        std::all_of(serial.begin(), serial.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (noSerial || (c.Unit.Head.FirmwareState & kInfoDefectSerialNumber) != 0) {
        SetFirmwareSerialNumber(
            info, NewSerialNumber(static_cast<std::uint8_t>(c.Steps.Random() & 0xFF)));
    }
    SetFirmwareProgrammedTime(info, static_cast<std::uint32_t>(std::time(nullptr)));
    SetFirmwareVersionMark(info, firmware_.Mark);
    // Only the plain form has room for the head table's copy (the family that keeps its head
    // table in program memory).
    if (ProtocolOf(c.Unit.Head.Family).PlainInfoForm()) {
        std::copy(c.Unit.Head.AvrHeadTable.begin(), c.Unit.Head.AvrHeadTable.end(),
                  info.begin() + kInfoHeadTableCopy);
        info[kInfoCustomerVersion] = c.Unit.Head.AvrHeadTable[4];
    }
}

StepWork UploadJob::FinishBoot(JobContext& c) {
    FillFinishInfo(c);
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    std::array<std::uint8_t, kFirmwareInfoSize> block{};
    const std::uint32_t n = family.InfoFormSize;
    const std::uint32_t w = family.InfoAddress(c.Unit.Image.Length);
    if (family.PlainInfoForm()) {
        block = c.Unit.Head.FirmwareInfo;
    } else {
        const FirmwareInfo44 form = FromFirmwareInfo(c.Unit.Head.FirmwareInfo);
        std::copy(form.begin(), form.end(), block.begin());
        std::copy_n(c.Unit.Image.Bytes.begin(),
                    std::min<std::size_t>(kStartVectorBytes, c.Unit.Image.Length), block.begin());
    }
    const std::span<const std::uint8_t> data(block.data(), n);
    bool confirmed = false;
    for (int attempt = 0; attempt < Attempts && !confirmed; ++attempt) {
        if (c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs,
                                           [&] { return c.Commands.WriteBlock(w, data); }) !=
                ExchangeResult::Answered ||
            c.Commands.SetAddress(w, 0) != ExchangeResult::Answered ||
            c.Commands.SetAddress(w, kAddressFetch) != ExchangeResult::Answered) {
            return StepWork::Failed;
        }
        for (int read = 0; read < Attempts; ++read) {
            if (c.Commands.SetAddress(w, 0) != ExchangeResult::Answered) {
                return StepWork::Failed;
            }
            if (c.Commands.SendCmdU8(kCmdReadBuffer, n) == ExchangeResult::Answered) {
                confirmed = c.Commands.RxLength() >= static_cast<int>(n) &&
                            std::equal(data.begin(), data.end(), c.Commands.RxData().begin());
                break;
            }
            SleepMs(kRetryPauseMs);
        }
        if (!confirmed) {
            SleepMs(kRetryPauseMs);
        }
    }
    if (!confirmed) {
        return StepWork::Failed;
    }
    return family.CommitsWrites ? WorkOf(c.Commands.CommitWrites()) : StepWork::Done;
}

} // namespace tarnwick
