#include "link/head_reader.h"

#include "link/bootloader_protocol.h"
#include "link/device_head_values.h"
#include "link/head_table.h"
#include "link/reference_bootloader.h"
#include "product/firmware_info.h"
#include "product/fuse_check.h"
#include "product/hardware_table.h"
#include "product/processor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>

namespace tarnwick {

HeadValues HeadValuesOf(const DeviceHead& head) {
    return ProtocolOf(head.Family).HeadTableInAnswer ? WideHeadValues(head.WideHeadTable)
                                                     : AvrHeadValues(head.AvrHeadTable);
}

HeadRead HeadReader::ReadHeadBlock(std::uint32_t address, std::span<std::uint8_t> out) {
    const auto count = static_cast<int>(out.size());
    if (commands_.SetAddress(address, 0) != ExchangeResult::Answered ||
        commands_.SendCmd(kCmdFetchPage) != ExchangeResult::Answered ||
        commands_.SetAddress(address, 0) != ExchangeResult::Answered ||
        commands_.SendCmdU8(kCmdReadBuffer, static_cast<std::uint32_t>(count)) !=
            ExchangeResult::Answered) {
        return HeadRead::Failed;
    }
    if (commands_.RxLength() < count) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "<short answer %i of %i>", commands_.RxLength(),
                            count);
        commands_.SetTraceText(text);
        return HeadRead::Failed;
    }
    std::copy_n(commands_.RxData().begin(), count, out.begin());
    return HeadRead::Read;
}

HeadRead HeadReader::FailHeadTable(std::int32_t status) {
    unit_.Head.HwTableStatus = status;
    commands_.SetTraceText(HeadTableTraceText(status));
    return HeadRead::Failed;
}

std::optional<HeadValues> HeadReader::AcceptHeadTable(std::int32_t status) {
    if (status != HwTableValid) {
        (void)FailHeadTable(status);
        return std::nullopt;
    }
    unit_.Head.HwTableStatus = HwTableValid;
    const HeadValues values = HeadValuesOf(unit_.Head);
    unit_.Head.CommandSet = CommandSetOf(values.BootloaderVersion, unit_.Head.Family);
    return values;
}

HeadRead HeadReader::IdentifyUnit() {
    const HeadValues v = HeadValuesOf(unit_.Head);
    ProcessorIdentity identity =
        IdentifyProcessor(v.ProcessorCode, unit_.Head.Family, v.ProcessorSubcode, v.DeviceId);
    unit_.Head.ProcessorName = identity.ProcessorName;
    unit_.Head.PageSize = identity.PageSize;
    const HardwareLookup hardware = LookUpHardware(v.HwKey);
    unit_.Head.HardwareName = hardware.HardwareName;
    unit_.Head.FirmwareNamePatterns = hardware.FirmwareNamePatterns;
    unit_.Head.PatternCustomer = v.CustomerVersion;
    if (unit_.Head.PageSize < 0 && ProbePageSize() != HeadRead::Read) {
        return HeadRead::Failed;
    }
    unit_.Head.FirmwareState = EvaluateFirmwareInfo(unit_.Head.FirmwareInfo);
    return HeadRead::Read;
}

// Sizes Image to the application area and marks its pages; a head whose numbers give no
// usable area counts as corrupted.
HeadRead HeadReader::SizeImage(std::int32_t length) {
    if (length <= 0 || unit_.Head.PageSize <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    unit_.Image.Resize(static_cast<std::uint32_t>(length));
    if (unit_.Image.Length != static_cast<std::uint32_t>(length) ||
        unit_.Image.ComputePageMarks(unit_.Head.PageSize) < 0) {
        commands_.SetTraceText("<image memory>");
        return HeadRead::Failed;
    }
    return HeadRead::Read;
}

HeadRead HeadReader::ReadFuses(std::size_t keep) {
    if (commands_.SendCmd(kCmdReadFuses) != ExchangeResult::Answered) {
        return HeadRead::Failed;
    }
    unit_.Head.FuseBytes.fill(0xFF);
    const std::size_t n =
        std::min({keep, static_cast<std::size_t>(std::max(commands_.RxLength(), 0)),
                  unit_.Head.FuseBytes.size()});
    std::copy_n(commands_.RxData().begin(), n, unit_.Head.FuseBytes.begin());
    return HeadRead::Read;
}

HeadRead HeadReader::Read() {
    unit_.Head.HwTableStatus = -1;
    unit_.Head.FirmwareState = -1;
    unit_.Head.CommandSet = -1;
    unit_.Head.MemoryTop = 0;
    unit_.Head.Locked = 1;
    unit_.Head.FuseErrors = 0;
    unit_.Head.BootImageLength = 0;

    if (commands_.SendCmd(kCmdReadHead) != ExchangeResult::Answered) {
        return HeadRead::Failed;
    }
    const std::span<const std::uint8_t> answer(
        commands_.RxData().data(), static_cast<std::size_t>(std::max(commands_.RxLength(), 0)));
    unit_.Head.MemoryTop = MemoryTopOfAnswer(answer);
    unit_.Head.Family = FamilyOfAnswer(answer);
    if (!ProtocolOf(unit_.Head.Family).HeadTableInAnswer) {
        return ReadHeadTableInMemory();
    }
    // The wide head table is the first 14 bytes of the answer; a shorter answer cannot
    // carry one.
    if (answer.size() < unit_.Head.WideHeadTable.size()) {
        return FailHeadTable(HwTableCorrupted);
    }
    std::copy_n(answer.begin(), unit_.Head.WideHeadTable.size(), unit_.Head.WideHeadTable.begin());
    return ReadWideHead();
}

HeadRead HeadReader::ReadFamilyFuses() {
    const FamilyProtocol& family = ProtocolOf(unit_.Head.Family);
    if (ReadFuses(family.FuseBytesKept) != HeadRead::Read) {
        return HeadRead::Failed;
    }
    if (family.LockedByFuses != nullptr) {
        unit_.Head.Locked = family.LockedByFuses(unit_.Head.FuseBytes) ? 1 : 0;
    }
    return HeadRead::Read;
}

// The unit is told to switch only once the port has shown it can run the rate. A chosen
// rate is then proven by one ping: a unit whose clock cannot make it (or a line too poor
// for it) answers nothing, and the port goes back to the rate the unit starts at again.
// A unit that refuses the command every time fails the head read as any command would; one
// found at its old rate after a lost answer is served there.
HeadRead HeadReader::ChangeSpeedAfterHead() {
    if (!ProtocolOf(unit_.Head.Family).ChangesSpeed ||
        (unit_.Head.CommandSet & CommandSetHighSpeed) == 0) {
        return HeadRead::Read;
    }
    const int baud = BaudOfSpeedCode(settings_.SpeedCode);
    SerialPort* serial = commands_.Port().Serial();
    if (serial == nullptr || !serial->CanRunRate(baud)) {
        return HeadRead::RateRefused;
    }
    switch (commands_.ChangeSpeed(settings_.SpeedCode)) {
    case SpeedChangeResult::Switched:
    case SpeedChangeResult::StayedAtOldRate:
        return HeadRead::Read;
    case SpeedChangeResult::Refused:
        return HeadRead::Failed;
    case SpeedChangeResult::Silent:
        break;
    }
    return HeadRead::RateSilent;
}

HeadRead HeadReader::ReadHeadTableInMemory() {
    if (unit_.Head.MemoryTop <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(AvrHeadTableAddress(unit_.Head.MemoryTop)),
                      unit_.Head.AvrHeadTable) != HeadRead::Read) {
        return HeadRead::Failed;
    }
    const std::optional<HeadValues> accepted =
        AcceptHeadTable(TestAvrHeadTable(unit_.Head.AvrHeadTable));
    if (!accepted) {
        return HeadRead::Failed;
    }
    const HeadValues& v = *accepted;
    const FamilyProtocol& family = ProtocolOf(unit_.Head.Family);
    unit_.Head.BootloaderStart = family.ProgramEnd(unit_.Head.MemoryTop) - v.BootloaderPages * 256;
    const std::int32_t infoAddress =
        family.InfoBelowBootloader(unit_.Head.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    if (ReadHeadBlock(static_cast<std::uint32_t>(infoAddress), unit_.Head.FirmwareInfo) !=
        HeadRead::Read) {
        return HeadRead::Failed;
    }
    if (IdentifyUnit() != HeadRead::Read || SizeImage(infoAddress) != HeadRead::Read) {
        return HeadRead::Failed;
    }
    if (unit_.Head.CommandSet != 0) {
        if (ReadFamilyFuses() != HeadRead::Read) {
            return HeadRead::Failed;
        }
        unit_.Head.FuseErrors = AvrFuseErrors(v.ProcessorCode, unit_.Head.FuseBytes);
    }

    const std::int32_t bootEnd = unit_.Head.BootloaderStart + v.BootloaderPages * 256;
    for (std::int32_t c = unit_.Head.BootloaderStart; c < bootEnd; c += unit_.Head.PageSize) {
        if (commands_.Port().StopRequested()) {
            return HeadRead::Read;
        }
        if (commands_.ReadBlock(static_cast<std::uint32_t>(c), unit_.Head.PageSize) !=
            ExchangeResult::Answered) {
            return HeadRead::Failed;
        }
        const std::int32_t d = c - unit_.Head.BootloaderStart;
        const auto capacity = static_cast<std::int32_t>(unit_.Head.BootImage.size());
        if (d >= capacity) {
            break;
        }
        const std::int32_t n = std::min({unit_.Head.PageSize, capacity - d, commands_.RxLength()});
        std::copy_n(commands_.RxData().begin(), n, unit_.Head.BootImage.begin() + d);
        unit_.Head.BootImageLength += n;
    }
    // Units with a valid information block and a serial number from before 2018 carry
    // bootloaders that no reference image describes.
    if (unit_.Head.FirmwareState == 0 && unit_.Head.FirmwareInfo[45] < 18) {
        unit_.Head.BootImageLength = 0;
    }
    if (unit_.Head.BootImageLength != 0) {
        const std::vector<std::string> references = settings_.ReferenceImages
                                                        ? settings_.ReferenceImages(v.HwKey)
                                                        : std::vector<std::string>{};
        if (CheckBootloaderImage(references, unit_.Head.BootloaderStart, v.BootloaderPages,
                                 std::span<const std::uint8_t>(unit_.Head.BootImage.data(),
                                                               unit_.Head.BootImageLength)) ==
            BootloaderCheck::Differs) {
            return HeadRead::BootloaderDiffers;
        }
    }
    return ChangeSpeedAfterHead();
}

HeadRead HeadReader::ReadWideInfo(std::int32_t address) {
    FirmwareInfo44 block{};
    if (ReadHeadBlock(static_cast<std::uint32_t>(address), block) != HeadRead::Read) {
        return HeadRead::Failed;
    }
    unit_.Head.FirmwareInfo = ToFirmwareInfo(block);
    return HeadRead::Read;
}

// The head table came in the answer; the information form lies below the bootloader, or at
// the family's place inside the image, which then covers the whole flash.
HeadRead HeadReader::ReadWideHead() {
    const std::optional<HeadValues> accepted =
        AcceptHeadTable(TestWideHeadTable(unit_.Head.WideHeadTable));
    if (!accepted) {
        return HeadRead::Failed;
    }
    const HeadValues& v = *accepted;
    const FamilyProtocol& family = ProtocolOf(unit_.Head.Family);
    const bool inside = family.InfoInsideImage();
    const std::int32_t infoAddress =
        inside ? static_cast<std::int32_t>(family.FixedInfoAddress)
               : family.InfoBelowBootloader(unit_.Head.MemoryTop, v.BootloaderPages);
    if (infoAddress <= 0) {
        return FailHeadTable(HwTableCorrupted);
    }
    const std::int32_t imageLength = inside ? v.FlashPages * 256 : infoAddress;
    if (ReadWideInfo(infoAddress) != HeadRead::Read || IdentifyUnit() != HeadRead::Read ||
        SizeImage(imageLength) != HeadRead::Read) {
        return HeadRead::Failed;
    }
    if (unit_.Head.CommandSet != 0 && ReadFamilyFuses() != HeadRead::Read) {
        return HeadRead::Failed;
    }
    if (family.SendsSecondHead) {
        (void)commands_.SendCmd(kCmdSecondHead);
    }
    return ChangeSpeedAfterHead();
}

namespace {

constexpr int ProbeBytes = 256;

} // namespace

// Measures the flash page size over the link: the unit's page buffer is loaded with the
// complement of the page at 0 and the page fetched again; the fetch restores exactly one
// page, so the first byte that stays complemented is the page size. Nothing is programmed.
HeadRead HeadReader::ProbePageSize() {
    if (commands_.SetAddress(0, 0) != ExchangeResult::Answered ||
        commands_.SendCmd(kCmdFetchPage) != ExchangeResult::Answered ||
        commands_.SendCmdU8(kCmdReadBuffer, 0) != ExchangeResult::Answered) {
        return HeadRead::Failed;
    }
    if (commands_.RxLength() < ProbeBytes) {
        if (commands_.RxLength() <= 0) {
            return HeadRead::Failed;
        }
        unit_.Head.PageSize = commands_.RxLength();
        return HeadRead::Read;
    }
    std::array<std::uint8_t, ProbeBytes> reference{};
    std::copy_n(commands_.RxData().begin(), ProbeBytes, reference.begin());
    std::array<std::uint8_t, ProbeBytes> complement{};
    std::transform(reference.begin(), reference.end(), complement.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    if (commands_.SetAddress(0, 0) != ExchangeResult::Answered ||
        commands_.SendCommand(kCmdLoadBuffer, ProbeBytes, complement) != ExchangeResult::Answered ||
        commands_.SetAddress(0, 0) != ExchangeResult::Answered ||
        commands_.SendCmd(kCmdFetchPage) != ExchangeResult::Answered ||
        commands_.SendCmdU8(kCmdReadBuffer, 0) != ExchangeResult::Answered ||
        commands_.RxLength() < ProbeBytes) {
        return HeadRead::Failed;
    }
    const auto readBack = commands_.RxData().first(ProbeBytes);
    const auto [ref, back] = std::mismatch(reference.begin(), reference.end(), readBack.begin());
    if (ref == reference.end()) {
        unit_.Head.PageSize = ProbeBytes;
        return HeadRead::Read;
    }
    const auto first = static_cast<std::int32_t>(ref - reference.begin());
    // Everything after the fetched page must still hold the loaded complement; a page size
    // of 0 would leave the unit without a usable geometry.
    if (first == 0 || !std::equal(ref, reference.end(), back, std::not_equal_to<>())) {
        return HeadRead::Failed;
    }
    unit_.Head.PageSize = first;
    return HeadRead::Read;
}

} // namespace tarnwick
