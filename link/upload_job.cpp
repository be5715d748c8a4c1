#include "link/czutchan.h"

#include "hexfile/hex.h"
#include "link/frame_crc.h"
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

constexpr int CmdReadFuses = 0x05;
constexpr int CmdWriteLock = 0x06;
constexpr int CmdReadBuffer = 0x09;
constexpr int CmdPrepare = 0x0A;
constexpr std::uint32_t PreparePrograming = 0xA0;
constexpr std::uint32_t CommitWritten = 0xAA;
constexpr std::uint32_t Sh2InfoFormAddress = 4052;
constexpr std::uint32_t Sh2BootFlagAddress = 4093;
constexpr std::uint32_t Sh2FirstBlockEnd = 4096;
constexpr std::uint32_t InfoSize = 48;
constexpr std::uint32_t Info44Size = 44;
constexpr std::uint32_t StartVectorBytes = 8;
constexpr int Attempts = 3;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The unimplemented top byte of each 24-bit dsPIC instruction word reads as 0.
bool IgnoredByte(ProcessorFamily family, std::uint32_t pageOffset) {
    return family == ProcessorFamily::DsPic && pageOffset % 4 == 3;
}

bool SameBytes(std::span<const std::uint8_t> unit, std::span<const std::uint8_t> image,
               std::uint32_t from, std::uint32_t to, ProcessorFamily family) {
    for (std::uint32_t i = from; i < to; ++i) {
        if (!IgnoredByte(family, i) && unit[i] != image[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

PageCrcs ExpectedPageCrcs(std::span<const std::uint8_t> page, ProcessorFamily family) {
    std::vector<std::uint8_t> all(page.begin(), page.end());
    std::vector<std::uint8_t> even;
    std::vector<std::uint8_t> odd;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (IgnoredByte(family, static_cast<std::uint32_t>(i))) {
            all[i] = 0;
        }
        (i % 2 == 0 ? even : odd).push_back(all[i]);
    }
    return {FrameCrc(all), FrameCrc(even), FrameCrc(odd)};
}

int CZUTchan::Sh2Paced(std::uint32_t timeoutMs, const std::function<int()>& command) {
    const bool sh2 = Head.Family == ProcessorFamily::Sh2;
    if (sh2) {
        SetTimeout(static_cast<int>(timeoutMs));
    }
    const int result = command();
    if (sh2) {
        SetTimeout(kConnectedTimeoutMs);
    }
    return result;
}

int CZUTchan::CommitSh2() {
    SetTimeout(kSh2CommitTimeoutMs);
    const int result = SendCmdU8(CmdPrepare, CommitWritten);
    SetTimeout(kConnectedTimeoutMs);
    return result;
}

bool CZUTchan::RunUploadPhase(int phase) {
    switch (phase) {
    case 3:
        return LoadUploadFile();
    case 5: {
        ShowPhase(PhaseBootSign);
        const int result = MarkBootSign();
        VerifyMismatches = 0;
        return StopRequested == 0 && StepOutcome(result, ErrorBootSign);
    }
    case 7: {
        ShowPhase(PhaseUploading);
        const int result = UploadImage();
        if (StopRequested != 0) {
            return false;
        }
        if (result == 0) {
            return AdvancePhase(SkipVerify ? 10 : 8);
        }
        return StepOutcome(result, ErrorUploading);
    }
    case 9: {
        ShowPhase(PhaseVerifying);
        const int result = Head.CommandSet != 0 ? VerifyByCrc() : VerifyByReadback();
        if (StopRequested != 0) {
            return false;
        }
        if (result == -1) {
            if (++VerifyMismatches > 1) {
                EndJob(JobResultStepFailed, {}, ErrorVerifyMismatch);
                return false;
            }
            return AdvancePhase(6);
        }
        return StepOutcome(result, ErrorVerifying);
    }
    case 11:
        if (Head.Family != ProcessorFamily::Avr) {
            return AdvancePhase(12);
        }
        ShowPhase(PhaseLockProcessor);
        return StopRequested == 0 && StepOutcome(LockProcessor(), ErrorLocking);
    case 13: {
        ShowPhase(PhaseFinishBoot);
        const int result = FinishBoot();
        if (StopRequested != 0) {
            return false;
        }
        if (result == 0) {
            EndJob(JobResultSuccess, {}, {});
            return false;
        }
        return StepOutcome(result, ErrorFinish);
    }
    default:
        EndJob(JobResultNone, {}, {});
        return false;
    }
}

bool CZUTchan::LoadUploadFile() {
    ShowPhase(PhaseLoadHex);
    Image.AddressLimit = Head.Family == ProcessorFamily::Sh2 ? 0xFFFFFFFFU : 0x100000U;
    if (LoadFirmwareImage(Image, JobFirmware) != 0) {
        EndJob(JobResultFileNotLoaded, Image.Message(), ErrorLoadHex);
        return false;
    }
    if (Image.ComputePageMarks(Head.PageSize) < 0) {
        EndJob(JobResultFileNotLoaded, "LoadHex: PageHex - Not enought memory !", ErrorLoadHex);
        return false;
    }
    SetWeights(UploadWeights(Head.PageSize, Image.PageCount, Image.UsedPages, Head.CommandSet != 0,
                             Head.CommandSet));
    return AdvancePhase(4);
}

int CZUTchan::MarkBootSign() {
    const std::uint32_t s = Image.Length;
    switch (Head.Family) {
    case ProcessorFamily::Avr: {
        const std::array<std::uint8_t, 1> cleared{0xFF};
        return WriteBlock(s + 47, cleared) != 0 ? 1 : 0;
    }
    case ProcessorFamily::DsPic: {
        const std::array<std::uint8_t, 2> cleared{0xFF, 0xFF};
        return WriteBlock(s + 40, cleared) != 0 ? 1 : 0;
    }
    case ProcessorFamily::Sh2:
        break;
    }
    if (Head.FirmwareInfo[47] == 0xFF) {
        return 0;
    }
    const std::array<std::uint8_t, 1> cleared{0xFF};
    if (Sh2Paced(kSh2PageTimeoutMs, [&] { return WriteBlock(Sh2BootFlagAddress, cleared); }) != 0) {
        return 1;
    }
    return CommitSh2() != 0 ? 1 : 0;
}

int CZUTchan::UploadImage() {
    if (SendCmdU8(CmdPrepare, PreparePrograming) != 0) {
        return 1;
    }
    const std::uint32_t s = Image.Length;
    const auto p = static_cast<std::uint32_t>(Head.PageSize);
    const std::span<const std::uint8_t> bytes(Image.Bytes);
    std::int64_t prevEnd = -1;
    int written = 0;
    int erased = 0;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = WrittenPageUnits(Head.PageSize) * written + ErasedPageUnits * erased;
        int result = 0;
        if (a + p > s) {
            result =
                Sh2Paced(kSh2PageTimeoutMs, [&] { return WriteBlock(a, bytes.subspan(a, s - a)); });
        } else if (Image.PageMarks.at(a / p) != 0) {
            result = Sh2Paced(kSh2PageTimeoutMs,
                              [&] { return WritePage(a, prevEnd, bytes.subspan(a, p)); });
            prevEnd = a + p;
            ++written;
        } else {
            result = Sh2Paced(kSh2PageTimeoutMs, [&] { return SetAddress(a, 0x20); });
            prevEnd = a;
            ++erased;
        }
        if (result != 0) {
            return 1;
        }
    }
    StepProgress = WrittenPageUnits(Head.PageSize) * written + ErasedPageUnits * erased;
    return 0;
}

int CZUTchan::VerifyByReadback() {
    const std::uint32_t s = Image.Length;
    const auto p = static_cast<std::uint32_t>(Head.PageSize);
    const ProcessorFamily family = Head.Family;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * ReadPageUnits(Head.PageSize);
        if (ReadBlock(a, Head.PageSize) != 0 || RxLength < Head.PageSize) {
            return 1;
        }
        const std::uint32_t n = a + p >= s ? s - a : p;
        std::uint32_t from = 0;
        std::uint32_t to = n;
        std::uint32_t skipFrom = n;
        if (a == 0 && family != ProcessorFamily::Avr) {
            from = StartVectorBytes;
        }
        if (family == ProcessorFamily::Sh2 && a + p == Sh2FirstBlockEnd) {
            skipFrom = p - Info44Size;
        }
        const std::span<const std::uint8_t> unit(RxData.data(), p);
        const std::span<const std::uint8_t> image(Image.Bytes.data() + a, n);
        for (std::uint32_t i = from; i < std::min(to, skipFrom); ++i) {
            if (unit[i] != image[i]) {
                return -1;
            }
        }
    }
    StepProgress = ReadPageUnits(Head.PageSize) * Image.PageCount;
    return 0;
}

int CZUTchan::VerifyByCrc() {
    const std::uint32_t s = Image.Length;
    const auto p = static_cast<std::uint32_t>(Head.PageSize);
    const ProcessorFamily family = Head.Family;
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * CrcPageUnits;
        const std::span<const std::uint8_t> image(Image.Bytes.data() + a, std::min(p, s - a));
        const std::span<const std::uint8_t> unit(RxData.data(), p);
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        if (a == 0 && family != ProcessorFamily::Avr) {
            from = StartVectorBytes;
            to = p;
        } else if (family == ProcessorFamily::Sh2 && a + p == Sh2FirstBlockEnd) {
            to = p - Info44Size;
        } else if (a + p >= s) {
            to = s - a;
        } else {
            if (ReadPageCrc(a) != 0 || RxLength < 6) {
                return 1;
            }
            if (PageCrcsOfAnswer(RxData.first<6>()) == ExpectedPageCrcs(image, family)) {
                continue;
            }
            // The page is read once more, as the bootloader's own read-back after a bad
            // checksum; its data are not compared.
            if (ReadBlock(a, Head.PageSize) != 0) {
                return 1;
            }
            return -1;
        }
        if (ReadBlock(a, Head.PageSize) != 0 || RxLength < Head.PageSize) {
            return 1;
        }
        if (!SameBytes(unit, image, from, std::min<std::uint32_t>(to, image.size()), family)) {
            return -1;
        }
    }
    StepProgress = CrcPageUnits * Image.PageCount + Head.PageSize / 4;
    return 0;
}

int CZUTchan::LockProcessor() {
    if (Head.CommandSet == 0) {
        return 0;
    }
    const std::uint8_t lockByte = Head.FuseBytes[1];
    if (AvrBootLocked(lockByte)) {
        return 0;
    }
    const std::uint8_t value = AvrBootLockValue(lockByte);
    std::array<std::uint8_t, 2> command{value, static_cast<std::uint8_t>(~value)};
    if (SendCommand(CmdWriteLock, 2, command) != 0) {
        return 1;
    }
    Pause(6);
    if (SendCmd(CmdReadFuses) != 0) {
        return 1;
    }
    const auto n = static_cast<std::size_t>(std::clamp(RxLength, 0, 8));
    std::copy_n(RxData.begin(), n, Head.FuseBytes.begin());
    return AvrBootLocked(Head.FuseBytes[1]) ? 0 : 1;
}

void CZUTchan::FillFinishInfo() {
    tarnwick::FirmwareInfo& info = Head.FirmwareInfo;
    info[kInfoBootFlag] = kBootFlagStable;
    const SerialNumber serial = FirmwareSerialNumber(info);
    const bool noSerial =
        std::all_of(serial.begin(), serial.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (noSerial || (Head.FirmwareState & kInfoDefectSerialNumber) != 0) {
        SetFirmwareSerialNumber(info,
                                NewSerialNumber(static_cast<std::uint8_t>(WorkerRandom() & 0xFF)));
    }
    SetFirmwareProgrammedTime(info, static_cast<std::uint32_t>(std::time(nullptr)));
    SetFirmwareVersionMark(info, JobFirmware.Mark);
    if (Head.Family == ProcessorFamily::Avr) {
        std::copy(Head.AvrHeadTable.begin(), Head.AvrHeadTable.end(), info.begin());
        info[kInfoCustomerVersion] = Head.AvrHeadTable[4];
    }
}

int CZUTchan::FinishBoot() {
    FillFinishInfo();
    std::array<std::uint8_t, InfoSize> block{};
    std::uint32_t n = InfoSize;
    std::uint32_t w = Image.Length;
    if (Head.Family == ProcessorFamily::Avr) {
        block = Head.FirmwareInfo;
    } else {
        const FirmwareInfo44 form = FromFirmwareInfo(Head.FirmwareInfo);
        std::copy(form.begin(), form.end(), block.begin());
        std::copy_n(Image.Bytes.begin(), std::min<std::size_t>(StartVectorBytes, Image.Length),
                    block.begin());
        n = Info44Size;
        if (Head.Family == ProcessorFamily::Sh2) {
            w = Sh2InfoFormAddress;
        }
    }
    const std::span<const std::uint8_t> data(block.data(), n);
    bool confirmed = false;
    for (int attempt = 0; attempt < Attempts && !confirmed; ++attempt) {
        if (Sh2Paced(kSh2PageTimeoutMs, [&] { return WriteBlock(w, data); }) != 0 ||
            SetAddress(w, 0) != 0 || SetAddress(w, 0x10) != 0) {
            return 1;
        }
        for (int read = 0; read < Attempts; ++read) {
            if (SetAddress(w, 0) != 0) {
                return 1;
            }
            if (SendCmdU8(CmdReadBuffer, n) == 0) {
                confirmed = RxLength >= static_cast<int>(n) &&
                            std::equal(data.begin(), data.end(), RxData.begin());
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
    if (Head.Family == ProcessorFamily::Sh2 && CommitSh2() != 0) {
        return 1;
    }
    return 0;
}

} // namespace tarnwick
