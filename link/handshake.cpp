#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/device_head_values.h"
#include "link/head_table.h"
#include "link/reference_bootloader.h"
#include "product/firmware_info.h"
#include "product/fuse_check.h"
#include "product/hardware_table.h"
#include "product/processor.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

HeadValues HeadValuesOf(const DeviceHead& head) {
    return ProtocolOf(head.Family).HeadTableInAnswer ? WideHeadValues(head.WideHeadTable)
                                                     : AvrHeadValues(head.AvrHeadTable);
}

int CZUTchan::ReadHeadBlock(std::uint32_t address, std::span<std::uint8_t> out) {
    const auto count = static_cast<int>(out.size());
    if (SetAddress(address, 0) != 0 || SendCmd(kCmdFetchPage) != 0 || SetAddress(address, 0) != 0 ||
        SendCmdU8(kCmdReadBuffer, static_cast<std::uint32_t>(count)) != 0) {
        return 1;
    }
    if (RxLength() < count) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "<short answer %i of %i>", RxLength(), count);
        SetTraceText(text);
        return 1;
    }
    std::copy_n(RxData().begin(), count, out.begin());
    return 0;
}

int CZUTchan::FailHeadTable(std::int32_t status) {
    Head_.HwTableStatus = status;
    SetTraceText(HeadTableTraceText(status));
    return 1;
}

int CZUTchan::IdentifyUnit() {
    const HeadValues v = HeadValuesOf(Head_);
    ProcessorIdentity identity =
        IdentifyProcessor(v.ProcessorCode, Head_.Family, v.ProcessorSubcode, v.DeviceId);
    Head_.ProcessorName = identity.ProcessorName;
    Head_.PageSize = identity.PageSize;
    const HardwareLookup hardware = LookUpHardware(v.HwKey);
    Head_.HardwareName = hardware.HardwareName;
    Head_.FirmwareNamePatterns = hardware.FirmwareNamePatterns;
    Head_.PatternCustomer = v.CustomerVersion;
    if (Head_.PageSize < 0 && ProbePageSize() != 0) {
        return 1;
    }
    Head_.FirmwareState = EvaluateFirmwareInfo(Head_.FirmwareInfo);
    return 0;
}

// Sizes Image to the application area and marks its pages; a head whose numbers give no
// usable area counts as corrupted.
int CZUTchan::SizeImage(std::int32_t length) {
    if (length <= 0 || Head_.PageSize <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    Image_.Resize(static_cast<std::uint32_t>(length));
    if (Image_.Length != static_cast<std::uint32_t>(length) ||
        Image_.ComputePageMarks(Head_.PageSize) < 0) {
        SetTraceText("<image memory>");
        return 1;
    }
    return 0;
}

int CZUTchan::ReadFuses(std::size_t keep) {
    if (SendCmd(kCmdReadFuses) != 0) {
        return 1;
    }
    Head_.FuseBytes.fill(0xFF);
    const std::size_t n =
        std::min({keep, static_cast<std::size_t>(std::max(RxLength(), 0)), Head_.FuseBytes.size()});
    std::copy_n(RxData().begin(), n, Head_.FuseBytes.begin());
    return 0;
}

HeadRead CZUTchan::ReadDeviceHead() {
    switch (ReadHeadSteps()) {
    case 0:
        return HeadRead::Read;
    case kHeadBootloaderDiffers:
        return HeadRead::BootloaderDiffers;
    case kHeadRateRefused:
        return HeadRead::RateRefused;
    case kHeadRateSilent:
        return HeadRead::RateSilent;
    default:
        return HeadRead::Failed;
    }
}

int CZUTchan::ReadHeadSteps() {
    Head_.HwTableStatus = -1;
    Head_.FirmwareState = -1;
    Head_.CommandSet = -1;
    Head_.MemoryTop = 0;
    Head_.Locked = 1;
    Head_.FuseErrors = 0;
    Head_.BootImageLength = 0;

    if (SendCmd(kCmdReadHead) != 0) {
        return 1;
    }
    const std::span<const std::uint8_t> answer(RxData().data(),
                                               static_cast<std::size_t>(std::max(RxLength(), 0)));
    Head_.MemoryTop = MemoryTopOfAnswer(answer);
    Head_.Family = FamilyOfAnswer(answer);
    if (!ProtocolOf(Head_.Family).HeadTableInAnswer) {
        return ReadHeadTableInMemory();
    }
    // The wide head table is the first 14 bytes of the answer; a shorter answer cannot
    // carry one.
    if (answer.size() < Head_.WideHeadTable.size()) {
        return FailHeadTable(HwTableCorrupted);
    }
    std::copy_n(answer.begin(), Head_.WideHeadTable.size(), Head_.WideHeadTable.begin());
    return ReadWideHead();
}

int CZUTchan::ReadFamilyFuses() {
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    if (ReadFuses(family.FuseBytesKept) != 0) {
        return 1;
    }
    if (family.LockedByFuses != nullptr) {
        Head_.Locked = family.LockedByFuses(Head_.FuseBytes) ? 1 : 0;
    }
    return 0;
}

// The unit is told to switch only once the port has shown it can run the rate. A chosen
// rate is then proven by one ping: a unit whose clock cannot make it (or a line too poor
// for it) answers nothing, and the port goes back to the rate the unit starts at again.
// A unit that refuses the command every time fails the head read as any command would; one
// found at its old rate after a lost answer is served there.
int CZUTchan::ChangeSpeedAfterHead() {
    if (!ProtocolOf(Head_.Family).ChangesSpeed || (Head_.CommandSet & CommandSetHighSpeed) == 0) {
        return 0;
    }
    const int baud = BaudOfSpeedCode(settings_.SpeedCode);
    if (!PortHandle || !PortHandle->CanRunRate(baud)) {
        return kHeadRateRefused;
    }
    switch (ChangeSpeed(settings_.SpeedCode)) {
    case SpeedChangeResult::Switched:
    case SpeedChangeResult::StayedAtOldRate:
        return 0;
    case SpeedChangeResult::Refused:
        return 1;
    case SpeedChangeResult::Silent:
        break;
    }
    return kHeadRateSilent;
}

int CZUTchan::ReadHeadTableInMemory() {
    if (Head_.MemoryTop <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(AvrHeadTableAddress(Head_.MemoryTop)),
                      Head_.AvrHeadTable) != 0) {
        return 1;
    }
    const std::int32_t status = TestAvrHeadTable(Head_.AvrHeadTable);
    if (status != HwTableValid) {
        return FailHeadTable(status);
    }
    Head_.HwTableStatus = HwTableValid;
    const HeadValues v = HeadValuesOf(Head_);
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    Head_.CommandSet = CommandSetOf(v.BootloaderVersion, Head_.Family);
    Head_.BootloaderStart = family.ProgramEnd(Head_.MemoryTop) - v.BootloaderPages * 256;
    const std::int32_t infoAddress = family.InfoBelowBootloader(Head_.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(infoAddress), Head_.FirmwareInfo) != 0) {
        return 1;
    }
    if (IdentifyUnit() != 0 || SizeImage(infoAddress) != 0) {
        return 1;
    }
    if (Head_.CommandSet != 0) {
        if (ReadFamilyFuses() != 0) {
            return 1;
        }
        Head_.FuseErrors = AvrFuseErrors(v.ProcessorCode, Head_.FuseBytes);
    }

    const std::int32_t bootEnd = Head_.BootloaderStart + v.BootloaderPages * 256;
    for (std::int32_t c = Head_.BootloaderStart; c < bootEnd; c += Head_.PageSize) {
        if (StopRequested != 0) {
            return 0;
        }
        if (ReadBlock(static_cast<std::uint32_t>(c), Head_.PageSize) != 0) {
            return 1;
        }
        const std::int32_t d = c - Head_.BootloaderStart;
        const auto capacity = static_cast<std::int32_t>(Head_.BootImage.size());
        if (d >= capacity) {
            break;
        }
        const std::int32_t n = std::min({Head_.PageSize, capacity - d, RxLength()});
        std::copy_n(RxData().begin(), n, Head_.BootImage.begin() + d);
        Head_.BootImageLength += n;
    }
    // Units with a valid information block and a serial number from before 2018 carry
    // bootloaders that no reference image describes.
    if (Head_.FirmwareState == 0 && Head_.FirmwareInfo[45] < 18) {
        Head_.BootImageLength = 0;
    }
    if (Head_.BootImageLength != 0) {
        const std::vector<std::string> references = settings_.ReferenceImages
                                                        ? settings_.ReferenceImages(v.HwKey)
                                                        : std::vector<std::string>{};
        if (CheckBootloaderImage(references, Head_.BootloaderStart, v.BootloaderPages,
                                 std::span<const std::uint8_t>(Head_.BootImage.data(),
                                                               Head_.BootImageLength)) == 0) {
            return kHeadBootloaderDiffers;
        }
    }
    return ChangeSpeedAfterHead();
}

int CZUTchan::ReadWideInfo(std::int32_t address) {
    FirmwareInfo44 block{};
    if (ReadHeadBlock(static_cast<std::uint32_t>(address), block) != 0) {
        return 1;
    }
    Head_.FirmwareInfo = ToFirmwareInfo(block);
    return 0;
}

// The head table came in the answer; the information form lies below the bootloader, or at
// the family's place inside the image, which then covers the whole flash.
int CZUTchan::ReadWideHead() {
    const std::int32_t status = TestWideHeadTable(Head_.WideHeadTable);
    if (status != HwTableValid) {
        return FailHeadTable(status);
    }
    Head_.HwTableStatus = HwTableValid;
    const HeadValues v = HeadValuesOf(Head_);
    const FamilyProtocol& family = ProtocolOf(Head_.Family);
    Head_.CommandSet = CommandSetOf(v.BootloaderVersion, Head_.Family);
    const bool inside = family.InfoInsideImage();
    const std::int32_t infoAddress =
        inside ? static_cast<std::int32_t>(family.FixedInfoAddress)
               : family.InfoBelowBootloader(Head_.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    const std::int32_t imageLength = inside ? v.FlashPages * 256 : infoAddress;
    if (ReadWideInfo(infoAddress) != 0 || IdentifyUnit() != 0 || SizeImage(imageLength) != 0) {
        return 1;
    }
    if (Head_.CommandSet != 0 && ReadFamilyFuses() != 0) {
        return 1;
    }
    if (family.SendsSecondHead) {
        (void)SendCmd(kCmdSecondHead);
    }
    return ChangeSpeedAfterHead();
}

} // namespace tarnwick
