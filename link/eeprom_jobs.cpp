#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/device_head_values.h"
#include "link/ee_info.h"
#include "link/ee_ranges.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "link/two_wire_bus.h"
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
void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Puts the address together low byte first, as it travels. Asking for 32 bytes at 0x0120 and
// getting a 35-byte answer for 0x0140 reads "<EE echo error 0x0120/32 <- 0x0140/32 (35)>".
std::string EeEchoText(std::span<const std::uint8_t, 3> asked,
                       std::span<const std::uint8_t, 3> answer, int length) {
    std::array<char, 80> text{};
    (void)std::snprintf(text.data(), text.size(), "<EE echo error 0x%04x/%i <- 0x%04x/%i (%i)>",
                        asked[0] | (asked[1] << 8), asked[2], answer[0] | (answer[1] << 8),
                        answer[2], length);
    return text.data();
}

} // namespace

// A block of the EEPROM read in direct mode. A read can be asked again, so a failed one is
// tried up to three times before the step fails, as the flash reads are. The answer repeats
// the address and count it answers: one that repeats others belongs to another read and
// would shift the file's bytes.
int CZUTchan::ReadEeDirectBlock(const EeSpan& chunk, std::span<std::uint8_t> out) {
    // Address low byte, address high byte, count: 32 bytes at 0x1234 become 34 12 20, packed below
    // into the request 0x201234. Address bits above the lowest 16 are not sent.
    const std::array<std::uint8_t, 3> asked{static_cast<std::uint8_t>(chunk.Address & 0xFF),
                                            static_cast<std::uint8_t>((chunk.Address >> 8) & 0xFF),
                                            static_cast<std::uint8_t>(chunk.Count)};
    const std::uint32_t request = asked[0] | (asked[1] << 8U) | (asked[2] << 16U);
    for (int attempt = 0; attempt < DirectAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        // A command that failed outright uses up an attempt like a wrong echo does, but leaves no
        // echo text.
        if (SendCmdU24(kCmdLoad, request) != 0) {
            continue;
        }
        // The length is tested first, so the echo is compared and the data copied only when all
        // three echo bytes and the whole chunk have arrived. The copy takes its count from out,
        // which must therefore be exactly chunk.Count bytes long.
        if (RxLength() >= chunk.Count + 3 &&
            std::equal(asked.begin(), asked.end(), RxData().begin())) {
            std::copy_n(RxData().begin() + 3, out.size(), out.begin());
            return 0;
        }
        SetTraceText(EeEchoText(asked, RxData().first<3>(), RxLength()));
    }
    return 1;
}

// A page of the EEPROM written in direct mode (address, count and the bytes in one
// command): writing the same bytes again does no harm, so it is tried up to three times.
int CZUTchan::WriteEeDirectPage(std::span<std::uint8_t> frame, int count) {
    // count covers the three header bytes and the data; frame is the caller's whole buffer and may
    // be longer. The first acknowledged attempt ends the loop.
    for (int attempt = 0; attempt < DirectAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SendCommand(kCmdStore, count, frame) == 0) {
            return 0;
        }
    }
    return 1;
}

// Copies the shared status words into a plain struct first, so that EeInfoOf judges values that
// cannot change while it runs.
EeInfo CZUTchan::UnitEeInfo() const {
    const HeadValues head = HeadValuesOf(Head_);
    EeHeadState state;
    state.Connected = Connected != 0;
    state.HwTableStatus = Head_.HwTableStatus;
    state.FirmwareState = Head_.FirmwareState;
    state.CommandSet = Head_.CommandSet;
    state.Family = Head_.Family;
    state.Head = head;
    return EeInfoOf(state, LookUpEeKey(head.HwKey, Head_.CommandSet));
}

TwoWireBus::Access CZUTchan::TwoWireAccess() {
    return {[this](std::uint8_t reg, std::uint8_t value) {
                return StoreByte(reg, value) == JobEnd::Succeeded;
            },
            [this](std::uint8_t reg, std::uint8_t& value) {
                return LoadByte(reg, value) == JobEnd::Succeeded;
            }};
}

// With an unusable head the code, key and mode become 0 while ee_.Limit keeps its last value. The
// returned capability is then 0 as well, and that makes both transfer steps fail before they touch
// the EEPROM.
int CZUTchan::ComputeEeInfo() {
    const EeInfo info = UnitEeInfo();
    ee_.ProcessorCode = info.EeProcessorCode;
    ee_.Key = info.EeKey;
    EeMode = info.EeMode;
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
        return StopRequested == 0 && StepOutcome(result == 0, ErrorEeDownloading);
    }
    case EeDownloadPhase::HandBack: {
        ShowPhase(PhaseStoreBin);
        // The bytes are handed back: the front end writes the file (SaveDownload).
        EndJob(JobEnd::Succeeded, {}, {});
        return false;
    }
    default:
        EndJob(JobEnd::None, {}, {});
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
            EndJob(JobEnd::Succeeded, {}, {});
            return false;
        }
        return StepOutcome(result == 0, ErrorEeUploading);
    }
    default:
        EndJob(JobEnd::None, {}, {});
        return false;
    }
}

bool CZUTchan::LoadEeFile() {
    if (ee_.File.Status == FileReadStatus::CantOpen) {
        EndJob(JobEnd::StepFailed, DetailCantOpenFile, ErrorLoadBin);
        return false;
    }
    if (ee_.File.Status == FileReadStatus::ReadFailed) {
        EndJob(JobEnd::StepFailed, DetailCantReadFile, ErrorLoadBin);
        return false;
    }
    // The EEPROM size of this unit, not whatever an earlier caller left.
    ComputeEeInfo();
    ee_.RangeLength = EeUploadRangeLength(ee_.File.Length, ee_.Limit, ee_.RangeLength);
    if (ee_.RangeLength > 0) {
        const auto count = static_cast<std::size_t>(ee_.RangeLength);
        if (ee_.File.Bytes.size() < count) {
            EndJob(JobEnd::StepFailed, DetailCantReadFile, ErrorLoadBin);
            return false;
        }
        std::copy_n(ee_.File.Bytes.begin(), count, ee_.Buffer.begin());
    }
    SetWeights(EeUploadWeights(ee_.RangeLength));
    return AdvancePhase(Before(EeUploadPhase::WriteRange));
}

void CZUTchan::SetRangeText(const char* prefix) {
    std::string text = EeRangeText(prefix, ee_.RangeAddress, ee_.RangeLength);
    // The minimum makes this a pure cut: resizing to a greater length would pad the text with zero
    // bytes.
    text.resize(std::min(text.size(), kRangeTextMax));
    ShowPhase(text.c_str());
}

int CZUTchan::EeDownloadStep() {
    if ((ComputeEeInfo() & EeCapabilityTransfer) == 0) {
        return 1;
    }
    if (EeMode == EeModeTwoWireLow || EeMode == EeModeTwoWireHigh) {
        std::optional<TwoWireBus> opened =
            OpenTwoWireBus(TwoWireAccess(), ee_.ProcessorCode, EeMode);
        if (!opened) {
            return 1;
        }
        TwoWireBus& bus = *opened;
        // Usual order of a two-wire random read: the address is set first, then a new start
        // condition and the device's read address turn the transfer round before the first data
        // byte.
        bus.Address(ee_.RangeAddress);
        bus.Control(kTwiStart);
        Pause(10);
        bus.Data(kTwiDeviceRead);
        bus.Control(kTwiSend);
        for (int i = 0; i < ee_.RangeLength && !bus.Failed(); ++i) {
            if (StopRequested != 0) {
                // Ends the transfer with a stop condition, so that the bus is not left in the
                // middle of a read.
                bus.Control(kTwiStop);
                return 0;
            }
            StepProgress = i;
            // Each byte but the last is acknowledged, which asks the EEPROM for another one. In a
            // 4-byte range, bytes 0 to 2 get the acknowledge and byte 3 goes without, which ends
            // the sequential read.
            bus.Control(i + 1 < ee_.RangeLength ? kTwiReceiveAck : kTwiSend);
            ee_.Buffer.at(static_cast<std::size_t>(i)) = bus.LoadData();
        }
        if (bus.Failed()) {
            return 1;
        }
        Pause(10);
        bus.Control(kTwiStop);
        return bus.Failed() ? 1 : 0;
    }
    if (EeMode == EeModeDirect) {
        for (const EeSpan& chunk : EeReadChunks(ee_.RangeAddress, ee_.RangeLength)) {
            StepProgress = chunk.Offset;
            // Exactly the chunk's share of the buffer: ReadEeDirectBlock copies as many bytes as
            // this span holds.
            const auto out = std::span(ee_.Buffer)
                                 .subspan(static_cast<std::size_t>(chunk.Offset),
                                          static_cast<std::size_t>(chunk.Count));
            if (ReadEeDirectBlock(chunk, out) != 0) {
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
        std::optional<TwoWireBus> opened =
            OpenTwoWireBus(TwoWireAccess(), ee_.ProcessorCode, EeMode);
        if (!opened) {
            return 1;
        }
        TwoWireBus& bus = *opened;
        // Each piece stays inside one 64-byte page and gets its own address and stop. Serial
        // EEPROMs wrap to the start of the page when a write runs over its end, which would
        // overwrite bytes already sent.
        for (const EeSpan& span : EePageSpans(ee_.RangeAddress, ee_.RangeLength)) {
            bus.Address(span.Address);
            for (int k = 0; k < span.Count && !bus.Failed(); ++k) {
                if (StopRequested != 0) {
                    bus.Control(kTwiStop);
                    return 0;
                }
                const int i = span.Offset + k;
                StepProgress = i;
                bus.Data(ee_.Buffer.at(static_cast<std::size_t>(i)));
                bus.Control(kTwiSend);
            }
            if (bus.Failed()) {
                // No stop condition: the EEPROM drops the half-sent page instead of writing it.
                return 1;
            }
            bus.Control(kTwiStopWrite);
            // The EEPROM starts its internal write at the stop condition and does not respond
            // until that is over, so the next page has to wait.
            Pause(20);
        }
        // The check inside the loop comes before the page's stop, so a failure in the last page's
        // stop shows only here.
        return bus.Failed() ? 1 : 0;
    }
    if (EeMode == EeModeDirect) {
        // An empty file cuts the range to 0. Without this test the loop would send nothing and the
        // step would report success.
        if (ee_.RangeLength == 0) {
            return 1;
        }
        std::array<std::uint8_t, 3 + EePageSize> frame{};
        for (const EeSpan& span : EePageSpans(ee_.RangeAddress, ee_.RangeLength)) {
            // Stops are honoured between pages only; a page already begun is sent whole, with its
            // repeats.
            if (StopRequested != 0) {
                break;
            }
            frame[0] = static_cast<std::uint8_t>(span.Address & 0xFF);
            frame[1] = static_cast<std::uint8_t>((span.Address >> 8) & 0xFF);
            frame[2] = static_cast<std::uint8_t>(span.Count);
            // The data follows the 3-byte header. A 16-byte first piece makes a command of 19
            // bytes; what an earlier page left behind them in the frame lies beyond the count
            // passed on.
            std::copy_n(ee_.Buffer.begin() + span.Offset, span.Count, frame.begin() + 3);
            StepProgress = span.Offset;
            if (WriteEeDirectPage(frame, span.Count + 3) != 0) {
                return 1;
            }
            StepProgress = span.Offset + span.Count;
        }
        return 0;
    }
    return 0;
}

} // namespace tarnwick
