#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/device_head_values.h"
#include "link/ee_info.h"
#include "link/ee_ranges.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "product/ee_registers.h"
#include "product/eeprom_keys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace tarnwick {

namespace {

constexpr int DirectAttempts = 3;
constexpr std::uint8_t DeviceWrite = 0xA0;
constexpr std::uint8_t DeviceRead = 0xA1;
constexpr std::uint8_t BitRate = 12;
constexpr std::uint8_t TwiStart = 0xE4;
constexpr std::uint8_t TwiSend = 0x84; // also: receive one byte without acknowledge
constexpr std::uint8_t TwiReceiveAck = 0xC4;
constexpr std::uint8_t TwiStop = 0xD4;
constexpr std::uint8_t TwiStopWrite = 0x94;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The processor's two-wire interface, driven register by register with single-byte stores
// and loads. After the first failed access nothing more is sent: a unit that has gone would
// otherwise cost a full set of timeouts for every register access of the range.
class TwoWireBus {
public:
    TwoWireBus(CZUTchan& link, const EeRegisterRow& registers)
        : link_(link), registers_(registers) {}

    void Store(std::uint8_t reg, std::uint8_t value) {
        if (!failed_ && link_.StoreByte(reg, value) != 0) {
            failed_ = true;
        }
    }
    std::uint8_t LoadData() {
        std::uint8_t value = 0xFF;
        if (!failed_ && link_.LoadByte(registers_.Twdr, value) != 0) {
            failed_ = true;
        }
        return value;
    }
    void Control(std::uint8_t value) { Store(registers_.Twcr, value); }
    void Data(std::uint8_t value) { Store(registers_.Twdr, value); }
    bool Failed() const { return failed_; }

    // Pull-ups on and the bit rate set: the bus is ready.
    bool Open(int mode) {
        Store(registers_.Port, mode == EeModeTwoWireLow ? 0x03 : 0x30);
        Store(registers_.Twbr, BitRate);
        return !failed_;
    }

    // Start condition and the EEPROM's two address bytes.
    void Address(std::int32_t address) {
        Control(TwiStart);
        Data(DeviceWrite);
        Control(TwiSend);
        Data(static_cast<std::uint8_t>((address >> 8) & 0xFF));
        Control(TwiSend);
        Data(static_cast<std::uint8_t>(address & 0xFF));
        Control(TwiSend);
    }

private:
    CZUTchan& link_;
    const EeRegisterRow& registers_;
    bool failed_ = false;
};

// The unit's two-wire bus made ready in mode; nothing when the processor's interface
// registers are unknown or the bus does not answer.
std::optional<TwoWireBus> OpenTwoWireBus(CZUTchan& link, std::int32_t eeProcessorCode,
                                         std::int32_t mode) {
    const EeRegisterRow* registers = FindEeRegisters(eeProcessorCode);
    if (registers == nullptr) {
        return std::nullopt;
    }
    std::optional<TwoWireBus> bus(std::in_place, link, *registers);
    if (!bus->Open(mode)) {
        return std::nullopt;
    }
    return bus;
}

std::string EeEchoText(std::span<const std::uint8_t, 3> asked,
                       std::span<const std::uint8_t, 3> answer, int length) {
    std::array<char, 80> text{};
    (void)std::snprintf(text.data(), text.size(), "<EE echo error 0x%04x/%i <- 0x%04x/%i (%i)>",
                        asked[0] | (asked[1] << 8), asked[2], answer[0] | (answer[1] << 8),
                        answer[2], length);
    return text.data();
}

void PauseBeforeRetry(const CZUTchan& link) {
    if (link.StopRequested == 0) {
        Pause(CZUTchan::kRetryPauseMs);
    }
}

// A block of the EEPROM read in direct mode. A read can be asked again, so a failed one is
// tried up to three times before the step fails, as the flash reads are. The answer repeats
// the address and count it answers: one that repeats others belongs to another read and
// would shift the file's bytes.
int ReadDirectBlock(CZUTchan& link, const EeSpan& chunk, std::span<std::uint8_t> out) {
    const std::array<std::uint8_t, 3> asked{static_cast<std::uint8_t>(chunk.Address & 0xFF),
                                            static_cast<std::uint8_t>((chunk.Address >> 8) & 0xFF),
                                            static_cast<std::uint8_t>(chunk.Count)};
    const std::uint32_t request = asked[0] | (asked[1] << 8U) | (asked[2] << 16U);
    for (int attempt = 0; attempt < DirectAttempts; ++attempt) {
        if (attempt > 0) {
            PauseBeforeRetry(link);
        }
        if (link.SendCmdU24(kCmdLoad, request) != 0) {
            continue;
        }
        if (link.RxLength() >= chunk.Count + 3 &&
            std::equal(asked.begin(), asked.end(), link.RxData().begin())) {
            std::copy_n(link.RxData().begin() + 3, out.size(), out.begin());
            return 0;
        }
        link.SetTraceText(EeEchoText(asked, link.RxData().first<3>(), link.RxLength()));
    }
    return 1;
}

// A page of the EEPROM written in direct mode (address, count and the bytes in one
// command): writing the same bytes again does no harm, so it is tried up to three times.
int WriteDirectPage(CZUTchan& link, std::span<std::uint8_t> frame, int count) {
    for (int attempt = 0; attempt < DirectAttempts; ++attempt) {
        if (attempt > 0) {
            PauseBeforeRetry(link);
        }
        if (link.SendCommand(kCmdStore, count, frame) == 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace

int CZUTchan::ComputeEeInfo() {
    const HeadValues head = HeadValuesOf(Head);
    EeHeadState state;
    state.Connected = Connected != 0;
    state.HwTableStatus = Head.HwTableStatus;
    state.FirmwareState = Head.FirmwareState;
    state.CommandSet = Head.CommandSet;
    state.Family = Head.Family;
    state.Head = head;
    const EeInfo info = EeInfoOf(state, LookUpEeKey(head.HwKey, Head.CommandSet));
    ee_.ProcessorCode = info.EeProcessorCode;
    ee_.Key = info.EeKey;
    EeMode = info.EeMode;
    EeSize = info.EeSize;
    EeCapability = info.EeCapability;
    if (info.HeadUsable) {
        ee_.Limit = info.EeSize;
    }
    return info.EeCapability;
}

bool CZUTchan::RunEeDownloadPhase(int phase) {
    switch (static_cast<EeDownloadPhase>(phase)) {
    case EeDownloadPhase::WeighSteps:
        SetWeights(EeDownloadWeights(ee_.RangeLength));
        return AdvancePhase(Before(EeDownloadPhase::ReadRange));
    case EeDownloadPhase::ReadRange: {
        SetRangeText(PhaseEeDownloadPrefix);
        const int result = EeDownloadStep();
        return StopRequested == 0 && StepOutcome(result, ErrorEeDownloading);
    }
    case EeDownloadPhase::HandBack: {
        ShowPhase(PhaseStoreBin);
        // The bytes are handed back: the front end writes the file (SaveDownload).
        EndJob(JobResultSuccess, {}, {});
        return false;
    }
    default:
        EndJob(JobResultNone, {}, {});
        return false;
    }
}

bool CZUTchan::RunEeUploadPhase(int phase) {
    switch (static_cast<EeUploadPhase>(phase)) {
    case EeUploadPhase::LoadFile:
        return LoadEeFile();
    case EeUploadPhase::WriteRange: {
        SetRangeText(PhaseEeUploadPrefix);
        const int result = EeUploadStep();
        if (StopRequested != 0) {
            return false;
        }
        if (result == 0) {
            EndJob(JobResultSuccess, {}, {});
            return false;
        }
        return StepOutcome(result, ErrorEeUploading);
    }
    default:
        EndJob(JobResultNone, {}, {});
        return false;
    }
}

bool CZUTchan::LoadEeFile() {
    if (ee_.File.Status == FileReadStatus::CantOpen) {
        EndJob(JobResultStepFailed, DetailCantOpenFile, ErrorLoadBin);
        return false;
    }
    if (ee_.File.Status == FileReadStatus::ReadFailed) {
        EndJob(JobResultStepFailed, DetailCantReadFile, ErrorLoadBin);
        return false;
    }
    // The EEPROM size of this unit, not whatever an earlier caller left.
    ComputeEeInfo();
    ee_.RangeLength = EeUploadRangeLength(ee_.File.Length, ee_.Limit, ee_.RangeLength);
    if (ee_.RangeLength > 0) {
        const auto count = static_cast<std::size_t>(ee_.RangeLength);
        if (ee_.File.Bytes.size() < count) {
            EndJob(JobResultStepFailed, DetailCantReadFile, ErrorLoadBin);
            return false;
        }
        std::copy_n(ee_.File.Bytes.begin(), count, ee_.Buffer.begin());
    }
    SetWeights(EeUploadWeights(ee_.RangeLength));
    return AdvancePhase(Before(EeUploadPhase::WriteRange));
}

void CZUTchan::SetRangeText(const char* prefix) {
    std::string text = EeRangeText(prefix, ee_.RangeAddress, ee_.RangeLength);
    text.resize(std::min(text.size(), kRangeTextMax));
    ShowPhase(text.c_str());
}

int CZUTchan::EeDownloadStep() {
    if ((ComputeEeInfo() & EeCapabilityTransfer) == 0) {
        return 1;
    }
    if (EeMode == EeModeTwoWireLow || EeMode == EeModeTwoWireHigh) {
        std::optional<TwoWireBus> opened = OpenTwoWireBus(*this, ee_.ProcessorCode, EeMode);
        if (!opened) {
            return 1;
        }
        TwoWireBus& bus = *opened;
        bus.Address(ee_.RangeAddress);
        bus.Control(TwiStart);
        Pause(10);
        bus.Data(DeviceRead);
        bus.Control(TwiSend);
        for (int i = 0; i < ee_.RangeLength && !bus.Failed(); ++i) {
            if (StopRequested != 0) {
                bus.Control(TwiStop);
                return 0;
            }
            StepProgress = i;
            bus.Control(i + 1 < ee_.RangeLength ? TwiReceiveAck : TwiSend);
            ee_.Buffer.at(static_cast<std::size_t>(i)) = bus.LoadData();
        }
        if (bus.Failed()) {
            return 1;
        }
        Pause(10);
        bus.Control(TwiStop);
        return bus.Failed() ? 1 : 0;
    }
    if (EeMode == EeModeDirect) {
        for (const EeSpan& chunk : EeReadChunks(ee_.RangeAddress, ee_.RangeLength)) {
            StepProgress = chunk.Offset;
            const auto out = std::span(ee_.Buffer)
                                 .subspan(static_cast<std::size_t>(chunk.Offset),
                                          static_cast<std::size_t>(chunk.Count));
            if (ReadDirectBlock(*this, chunk, out) != 0) {
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

int CZUTchan::EeUploadStep() {
    if ((ComputeEeInfo() & EeCapabilityTransfer) == 0) {
        return 1;
    }
    if (EeMode == EeModeTwoWireLow || EeMode == EeModeTwoWireHigh) {
        std::optional<TwoWireBus> opened = OpenTwoWireBus(*this, ee_.ProcessorCode, EeMode);
        if (!opened) {
            return 1;
        }
        TwoWireBus& bus = *opened;
        for (const EeSpan& span : EePageSpans(ee_.RangeAddress, ee_.RangeLength)) {
            bus.Address(span.Address);
            for (int k = 0; k < span.Count && !bus.Failed(); ++k) {
                if (StopRequested != 0) {
                    bus.Control(TwiStop);
                    return 0;
                }
                const int i = span.Offset + k;
                StepProgress = i;
                bus.Data(ee_.Buffer.at(static_cast<std::size_t>(i)));
                bus.Control(TwiSend);
            }
            if (bus.Failed()) {
                // No stop condition: the EEPROM drops the half-sent page instead of writing it.
                return 1;
            }
            bus.Control(TwiStopWrite);
            Pause(20);
        }
        return bus.Failed() ? 1 : 0;
    }
    if (EeMode == EeModeDirect) {
        if (ee_.RangeLength == 0) {
            return 1;
        }
        std::array<std::uint8_t, 3 + EePageSize> frame{};
        for (const EeSpan& span : EePageSpans(ee_.RangeAddress, ee_.RangeLength)) {
            if (StopRequested != 0) {
                break;
            }
            frame[0] = static_cast<std::uint8_t>(span.Address & 0xFF);
            frame[1] = static_cast<std::uint8_t>((span.Address >> 8) & 0xFF);
            frame[2] = static_cast<std::uint8_t>(span.Count);
            std::copy_n(ee_.Buffer.begin() + span.Offset, span.Count, frame.begin() + 3);
            StepProgress = span.Offset;
            if (WriteDirectPage(*this, frame, span.Count + 3) != 0) {
                return 1;
            }
            StepProgress = span.Offset + span.Count;
        }
        return 0;
    }
    return 0;
}

} // namespace tarnwick
