#include "link/jobs/upload_job.h"

#include "hexfile/hex.h"
#include "link/bootloader_protocol.h"
#include "link/frame_crc.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "link/link_timeouts.h"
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
        const int result = MarkBootSign(c);
        verifyMismatches_ = 0;
        return c.Steps.Stopping() ? StepVerdict::Stopped()
                                  : StepVerdict::Of(result == 0, ErrorBootSign);
    }
    case UploadPhase::Program: {
        c.Steps.ShowPhase(PhaseUploading);
        const int result = UploadImage(c);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        if (result == 0) {
            return StepVerdict::GoTo(c.Settings.SkipVerify ? Before(UploadPhase::LockProcessor)
                                                           : Before(UploadPhase::Verify));
        }
        return StepVerdict::Failed(ErrorUploading);
    }
    case UploadPhase::Verify: {
        c.Steps.ShowPhase(PhaseVerifying);
        const int result = c.Unit.Head.CommandSet != 0 ? VerifyByCrc(c) : VerifyByReadback(c);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        if (result == -1) {
            if (++verifyMismatches_ > 1) {
                return StepVerdict::Ended(JobEnd::StepFailed, {}, ErrorVerifyMismatch);
            }
            return StepVerdict::GoTo(Before(UploadPhase::Program));
        }
        return StepVerdict::Of(result == 0, ErrorVerifying);
    }
    case UploadPhase::LockProcessor:
        if (!ProtocolOf(c.Unit.Head.Family).LocksProcessor) {
            return StepVerdict::GoTo(Before(UploadPhase::FinishBoot));
        }
        c.Steps.ShowPhase(PhaseLockProcessor);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        return StepVerdict::Of(LockProcessor(c) == 0, ErrorLocking);
    case UploadPhase::FinishBoot: {
        c.Steps.ShowPhase(PhaseFinishBoot);
        const int result = FinishBoot(c);
        if (c.Steps.Stopping()) {
            return StepVerdict::Stopped();
        }
        if (result == 0) {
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
    if (LoadFirmwareImage(image, firmware_) != 0) {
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

int UploadJob::MarkBootSign(JobContext& c) {
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    if (family.CommitsWrites && c.Unit.Head.FirmwareInfo[kInfoBootFlag] == kBootFlagStay) {
        return 0;
    }
    const std::uint32_t address = family.InfoAddress(c.Unit.Image.Length) + family.BootSignOffset;
    std::array<std::uint8_t, kMaxBootSignBytes> stay{};
    stay.fill(kBootFlagStay);
    const auto cleared = std::span(stay).first(family.BootSignBytes);
    if (c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
            return c.Commands.WriteBlock(address, cleared);
        }) != 0) {
        return 1;
    }
    return family.CommitsWrites && c.Commands.CommitWrites() != 0 ? 1 : 0;
}

int UploadJob::UploadImage(JobContext& c) {
    if (c.Commands.SendCmdU8(kCmdPrepare, kPrepareProgramming) != kAnswered) {
        return 1;
    }
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const std::span<const std::uint8_t> bytes(c.Unit.Image.Bytes);
    std::int64_t prevEnd = -1;
    int written = 0;
    int erased = 0;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return 0;
        }
        c.Steps.SetStepProgress(WrittenPageUnits(c.Unit.Head.PageSize) * written +
                                ErasedPageUnits * erased);
        int result = 0;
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
        if (result != 0) {
            return 1;
        }
    }
    c.Steps.SetStepProgress(WrittenPageUnits(c.Unit.Head.PageSize) * written +
                            ErasedPageUnits * erased);
    return 0;
}

int UploadJob::VerifyByReadback(JobContext& c) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return 0;
        }
        c.Steps.SetStepProgress(static_cast<int>(a / p) * ReadPageUnits(c.Unit.Head.PageSize));
        if (c.Commands.ReadBlock(a, c.Unit.Head.PageSize) != 0 ||
            c.Commands.RxLength() < c.Unit.Head.PageSize) {
            return 1;
        }
        const std::uint32_t n = a + p >= s ? s - a : p;
        const ComparedBytes compared = ComparedInPage(family, a, p, n);
        const std::span<const std::uint8_t> unit(c.Commands.RxData().data(), p);
        const std::span<const std::uint8_t> image(c.Unit.Image.Bytes.data() + a, n);
        for (std::uint32_t i = compared.From; i < compared.To; ++i) {
            if (unit[i] != image[i]) {
                return -1;
            }
        }
    }
    c.Steps.SetStepProgress(ReadPageUnits(c.Unit.Head.PageSize) * c.Unit.Image.PageCount);
    return 0;
}

int UploadJob::VerifyByCrc(JobContext& c) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return 0;
        }
        c.Steps.SetStepProgress(static_cast<int>(a / p) * CrcPageUnits);
        const std::span<const std::uint8_t> image(c.Unit.Image.Bytes.data() + a,
                                                  std::min(p, s - a));
        const std::span<const std::uint8_t> unit(c.Commands.RxData().data(), p);
        // Pages with bytes the verify skips, and the last page, are read and compared; the
        // others are checked by their checksums.
        const bool wholePage =
            a + p < s && !(a == 0 && family.KeepsStartVector) && !family.PageEndsInfoForm(a, p);
        if (wholePage) {
            if (c.Commands.ReadPageCrc(a) != 0 || c.Commands.RxLength() < 6) {
                return 1;
            }
            if (PageCrcsOfAnswer(c.Commands.RxData().first<6>()) ==
                ExpectedPageCrcs(image, c.Unit.Head.Family)) {
                continue;
            }
            // The page is read once more, as the bootloader's own read-back after a bad
            // checksum; its data are not compared.
            if (c.Commands.ReadBlock(a, c.Unit.Head.PageSize) != 0) {
                return 1;
            }
            return -1;
        }
        if (c.Commands.ReadBlock(a, c.Unit.Head.PageSize) != 0 ||
            c.Commands.RxLength() < c.Unit.Head.PageSize) {
            return 1;
        }
        const ComparedBytes compared =
            ComparedInPage(family, a, p, static_cast<std::uint32_t>(image.size()));
        if (!SameBytes(unit, image, compared.From, compared.To, family)) {
            return -1;
        }
    }
    c.Steps.SetStepProgress(CrcPageUnits * c.Unit.Image.PageCount + c.Unit.Head.PageSize / 4);
    return 0;
}

int UploadJob::LockProcessor(JobContext& c) {
    if (c.Unit.Head.CommandSet == 0) {
        return 0;
    }
    const std::uint8_t lockByte = c.Unit.Head.FuseBytes[1];
    if (AvrBootLocked(lockByte)) {
        return 0;
    }
    const std::uint8_t value = AvrBootLockValue(lockByte);
    std::array<std::uint8_t, 2> command{value, static_cast<std::uint8_t>(~value)};
    if (c.Commands.SendCommand(kCmdWriteLock, 2, command) != kAnswered) {
        return 1;
    }
    Pause(6);
    if (c.Commands.SendCmd(kCmdReadFuses) != kAnswered) {
        return 1;
    }
    const auto n = static_cast<std::size_t>(std::clamp(c.Commands.RxLength(), 0, 8));
    std::copy_n(c.Commands.RxData().begin(), n, c.Unit.Head.FuseBytes.begin());
    return AvrBootLocked(c.Unit.Head.FuseBytes[1]) ? 0 : 1;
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

int UploadJob::FinishBoot(JobContext& c) {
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
                                           [&] { return c.Commands.WriteBlock(w, data); }) != 0 ||
            c.Commands.SetAddress(w, 0) != 0 || c.Commands.SetAddress(w, kAddressFetch) != 0) {
            return 1;
        }
        for (int read = 0; read < Attempts; ++read) {
            if (c.Commands.SetAddress(w, 0) != 0) {
                return 1;
            }
            if (c.Commands.SendCmdU8(kCmdReadBuffer, n) == kAnswered) {
                confirmed = c.Commands.RxLength() >= static_cast<int>(n) &&
                            std::equal(data.begin(), data.end(), c.Commands.RxData().begin());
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
    if (family.CommitsWrites && c.Commands.CommitWrites() != 0) {
        return 1;
    }
    return 0;
}

} // namespace tarnwick
