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
    Head.HwTableStatus = status;
    SetTraceText(HeadTableTraceText(status));
    return 1;
}

int CZUTchan::IdentifyUnit() {
    const HeadValues v = HeadValuesOf(Head);
    ProcessorIdentity identity =
        IdentifyProcessor(v.ProcessorCode, Head.Family, v.ProcessorSubcode, v.DeviceId);
    Head.ProcessorName = identity.ProcessorName;
    Head.PageSize = identity.PageSize;
    const HardwareLookup hardware = LookUpHardware(v.HwKey);
    Head.HardwareName = hardware.HardwareName;
    Head.FirmwareNamePatterns = hardware.FirmwareNamePatterns;
    Head.PatternCustomer = v.CustomerVersion;
    if (Head.PageSize < 0 && ProbePageSize() != 0) {
        return 1;
    }
    Head.FirmwareState = EvaluateFirmwareInfo(Head.FirmwareInfo);
    return 0;
}

// Sizes Image to the application area and marks its pages; a head whose numbers give no
// usable area counts as corrupted.
int CZUTchan::SizeImage(std::int32_t length) {
    if (length <= 0 || Head.PageSize <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    Image.Resize(static_cast<std::uint32_t>(length));
    if (Image.Length != static_cast<std::uint32_t>(length) ||
        Image.ComputePageMarks(Head.PageSize) < 0) {
        SetTraceText("<image memory>");
        return 1;
    }
    return 0;
}

int CZUTchan::ReadFuses(std::size_t keep) {
    if (SendCmd(kCmdReadFuses) != 0) {
        return 1;
    }
    Head.FuseBytes.fill(0xFF);
    const std::size_t n =
        std::min({keep, static_cast<std::size_t>(std::max(RxLength(), 0)), Head.FuseBytes.size()});
    std::copy_n(RxData().begin(), n, Head.FuseBytes.begin());
    return 0;
}

int CZUTchan::ReadDeviceHead() {
    Head.HwTableStatus = -1;
    Head.FirmwareState = -1;
    Head.CommandSet = -1;
    Head.MemoryTop = 0;
    Head.Locked = 1;
    Head.FuseErrors = 0;
    Head.BootImageLength = 0;

    if (SendCmd(kCmdReadHead) != 0) {
        return 1;
    }
    const std::span<const std::uint8_t> answer(RxData().data(),
                                               static_cast<std::size_t>(std::max(RxLength(), 0)));
    Head.MemoryTop = MemoryTopOfAnswer(answer);
    Head.Family = FamilyOfAnswer(answer);
    if (!ProtocolOf(Head.Family).HeadTableInAnswer) {
        return ReadHeadTableInMemory();
    }
    // The wide head table is the first 14 bytes of the answer; a shorter answer cannot
    // carry one.
    if (answer.size() < Head.WideHeadTable.size()) {
        return FailHeadTable(HwTableCorrupted);
    }
    std::copy_n(answer.begin(), Head.WideHeadTable.size(), Head.WideHeadTable.begin());
    return ReadWideHead();
}

int CZUTchan::ReadFamilyFuses() {
    const FamilyProtocol& family = ProtocolOf(Head.Family);
    if (ReadFuses(family.FuseBytesKept) != 0) {
        return 1;
    }
    if (family.LockedByFuses != nullptr) {
        Head.Locked = family.LockedByFuses(Head.FuseBytes) ? 1 : 0;
    }
    return 0;
}

// The unit is told to switch only once the port has shown it can run the rate. A chosen
// rate is then proven by one ping: a unit whose clock cannot make it (or a line too poor
// for it) answers nothing, and the port goes back to the rate the unit starts at again.
// A unit that refuses the command every time fails the head read as any command would; one
// found at its old rate after a lost answer is served there.
int CZUTchan::ChangeSpeedAfterHead() {
    if (!ProtocolOf(Head.Family).ChangesSpeed || (Head.CommandSet & CommandSetHighSpeed) == 0) {
        return 0;
    }
    const int baud = BaudOfSpeedCode(SpeedCode);
    if (!PortHandle || !PortHandle->CanRunRate(baud)) {
        return kHeadRateRefused;
    }
    switch (ChangeSpeed(SpeedCode)) {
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
    if (Head.MemoryTop <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(AvrHeadTableAddress(Head.MemoryTop)),
                      Head.AvrHeadTable) != 0) {
        return 1;
    }
    const std::int32_t status = TestAvrHeadTable(Head.AvrHeadTable);
    if (status != HwTableValid) {
        return FailHeadTable(status);
    }
    Head.HwTableStatus = HwTableValid;
    const HeadValues v = HeadValuesOf(Head);
    const FamilyProtocol& family = ProtocolOf(Head.Family);
    Head.CommandSet = CommandSetOf(v.BootloaderVersion, Head.Family);
    Head.BootloaderStart = family.ProgramEnd(Head.MemoryTop) - v.BootloaderPages * 256;
    const std::int32_t infoAddress = family.InfoBelowBootloader(Head.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(infoAddress), Head.FirmwareInfo) != 0) {
        return 1;
    }
    if (IdentifyUnit() != 0 || SizeImage(infoAddress) != 0) {
        return 1;
    }
    if (Head.CommandSet != 0) {
        if (ReadFamilyFuses() != 0) {
            return 1;
        }
        Head.FuseErrors = AvrFuseErrors(v.ProcessorCode, Head.FuseBytes);
    }

    const std::int32_t bootEnd = Head.BootloaderStart + v.BootloaderPages * 256;
    for (std::int32_t c = Head.BootloaderStart; c < bootEnd; c += Head.PageSize) {
        if (StopRequested != 0) {
            return 0;
        }
        if (ReadBlock(static_cast<std::uint32_t>(c), Head.PageSize) != 0) {
            return 1;
        }
        const std::int32_t d = c - Head.BootloaderStart;
        const auto capacity = static_cast<std::int32_t>(Head.BootImage.size());
        if (d >= capacity) {
            break;
        }
        const std::int32_t n = std::min({Head.PageSize, capacity - d, RxLength()});
        std::copy_n(RxData().begin(), n, Head.BootImage.begin() + d);
        Head.BootImageLength += n;
    }
    // Units with a valid information block and a serial number from before 2018 carry
    // bootloaders that no reference image describes.
    if (Head.FirmwareState == 0 && Head.FirmwareInfo[45] < 18) {
        Head.BootImageLength = 0;
    }
    if (Head.BootImageLength != 0) {
        const std::vector<std::string> references =
            ReferenceImages ? ReferenceImages(v.HwKey) : std::vector<std::string>{};
        if (CheckBootloaderImage(
                references, Head.BootloaderStart, v.BootloaderPages,
                std::span<const std::uint8_t>(Head.BootImage.data(), Head.BootImageLength)) == 0) {
            return 3;
        }
    }
    return ChangeSpeedAfterHead();
}

int CZUTchan::ReadWideInfo(std::int32_t address) {
    FirmwareInfo44 block{};
    if (ReadHeadBlock(static_cast<std::uint32_t>(address), block) != 0) {
        return 1;
    }
    Head.FirmwareInfo = ToFirmwareInfo(block);
    return 0;
}

// The head table came in the answer; the information form lies below the bootloader, or at
// the family's place inside the image, which then covers the whole flash.
int CZUTchan::ReadWideHead() {
    const std::int32_t status = TestWideHeadTable(Head.WideHeadTable);
    if (status != HwTableValid) {
        return FailHeadTable(status);
    }
    Head.HwTableStatus = HwTableValid;
    const HeadValues v = HeadValuesOf(Head);
    const FamilyProtocol& family = ProtocolOf(Head.Family);
    Head.CommandSet = CommandSetOf(v.BootloaderVersion, Head.Family);
    const bool inside = family.InfoInsideImage();
    const std::int32_t infoAddress =
        inside ? static_cast<std::int32_t>(family.FixedInfoAddress)
               : family.InfoBelowBootloader(Head.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    const std::int32_t imageLength = inside ? v.FlashPages * 256 : infoAddress;
    if (ReadWideInfo(infoAddress) != 0 || IdentifyUnit() != 0 || SizeImage(imageLength) != 0) {
        return 1;
    }
    if (Head.CommandSet != 0 && ReadFamilyFuses() != 0) {
        return 1;
    }
    if (family.SendsSecondHead) {
        (void)SendCmd(kCmdSecondHead);
    }
    return ChangeSpeedAfterHead();
}

} // namespace tarnwick
