#include "link/jobs/ee_access.h"

#include "link/device_head_values.h"
#include "product/eeprom_keys.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace tarnwick {

namespace {

constexpr int DirectAttempts = 3;

std::string EeEchoText(std::span<const std::uint8_t, 3> asked,
                       std::span<const std::uint8_t, 3> answer, int length) {
    std::array<char, 80> text{};
    (void)std::snprintf(text.data(), text.size(), "<EE echo error 0x%04x/%i <- 0x%04x/%i (%i)>",
                        asked[0] | (asked[1] << 8), asked[2], answer[0] | (answer[1] << 8),
                        answer[2], length);
    return text.data();
}

} // namespace

EeInfo UnitEeInfoOf(const DeviceHead& head, bool connected) {
    const HeadValues values = HeadValuesOf(head);
    EeHeadState state;
    state.Connected = connected;
    state.HwTableStatus = head.HwTableStatus;
    state.FirmwareState = head.FirmwareState;
    state.CommandSet = head.CommandSet;
    state.Family = head.Family;
    state.Head = values;
    return EeInfoOf(state, LookUpEeKey(values.HwKey, head.CommandSet));
}

EeAccess EeAccessOf(const DeviceHead& head, EeTransfer& transfer) {
    // A job runs only while the unit is connected.
    const EeInfo info = UnitEeInfoOf(head, true);
    if (info.HeadUsable) {
        transfer.Limit = info.EeSize;
    }
    return {info.EeProcessorCode, info.EeKey, info.EeMode, info.EeCapability};
}

StepWork TransferEe(JobContext& c, const std::function<StepWork(TwoWireBus& bus)>& overBus,
                    const std::function<StepWork()>& direct) {
    const EeAccess access = EeAccessOf(c.Unit.Head, c.Unit.Ee);
    if ((access.Capability & EeCapabilityTransfer) == 0) {
        return StepWork::Failed;
    }
    if (access.Mode == EeModeTwoWireLow || access.Mode == EeModeTwoWireHigh) {
        std::optional<TwoWireBus> opened =
            OpenTwoWireBus(TwoWireAccessOf(c.Commands), access.ProcessorCode, access.Mode);
        return opened ? overBus(*opened) : StepWork::Failed;
    }
    if (access.Mode == EeModeDirect) {
        return direct();
    }
    return StepWork::Done;
}

TwoWireBus::Access TwoWireAccessOf(BootloaderCommands& commands) {
    return {[&commands](std::uint8_t reg, std::uint8_t value) {
                return commands.StoreByte(reg, value) == JobEnd::Succeeded;
            },
            [&commands](std::uint8_t reg, std::uint8_t& value) {
                return commands.LoadByte(reg, value) == JobEnd::Succeeded;
            }};
}

// A block of the EEPROM read in direct mode. A read can be asked again, so a failed one is
// tried up to three times before the step fails, as the flash reads are. The answer repeats
// the address and count it answers: one that repeats others belongs to another read and
// would shift the file's bytes.
StepWork ReadEeDirectBlock(BootloaderCommands& commands, const EeSpan& chunk,
                           std::span<std::uint8_t> out) {
    const std::array<std::uint8_t, 3> asked{static_cast<std::uint8_t>(chunk.Address & 0xFF),
                                            static_cast<std::uint8_t>((chunk.Address >> 8) & 0xFF),
                                            static_cast<std::uint8_t>(chunk.Count)};
    const std::uint32_t request = asked[0] | (asked[1] << 8U) | (asked[2] << 16U);
    for (int attempt = 0; attempt < DirectAttempts; ++attempt) {
        if (attempt > 0) {
            commands.PauseAfterFailure();
        }
        if (commands.SendCmdU24(kCmdLoad, request) != ExchangeResult::Answered) {
            continue;
        }
        if (commands.RxLength() >= chunk.Count + 3 &&
            std::equal(asked.begin(), asked.end(), commands.RxData().begin())) {
            std::copy_n(commands.RxData().begin() + 3, out.size(), out.begin());
            return StepWork::Done;
        }
        commands.SetTraceText(EeEchoText(asked, commands.RxData().first<3>(), commands.RxLength()));
    }
    return StepWork::Failed;
}

// Writing the same bytes again does no harm, so a page is tried up to three times.
ExchangeResult WriteEeDirectPage(BootloaderCommands& commands, std::span<std::uint8_t> frame,
                                 int count) {
    ExchangeResult result = ExchangeResult::NoAnswer;
    for (int attempt = 0; attempt < DirectAttempts && result != ExchangeResult::Answered;
         ++attempt) {
        if (attempt > 0) {
            commands.PauseAfterFailure();
        }
        result = commands.SendCommand(kCmdStore, count, frame);
    }
    return result;
}

void ShowRangeText(JobSteps& steps, const char* prefix, int address, int length) {
    std::string text = EeRangeText(prefix, address, length);
    text.resize(std::min(text.size(), kRangeTextMax));
    steps.ShowPhase(text.c_str());
}

} // namespace tarnwick
