#include "link/jobs/ee_upload_job.h"

#include "link/bootloader_protocol.h"
#include "link/ee_ranges.h"
#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/jobs/ee_access.h"
#include "link/sleep_ms.h"
#include "link/two_wire_bus.h"

#include <algorithm>
#include <array>
#include <span>

namespace tarnwick {

StepVerdict EeUploadJob::Step(JobContext& c, int phase) {
    switch (static_cast<EeUploadPhase>(phase)) {
    case EeUploadPhase::LoadFile:
        return LoadFile(c);
    case EeUploadPhase::WriteRange: {
        ShowRangeText(c.Steps, PhaseEeUploadPrefix, address_, c.Unit.Ee.RangeLength);
        const StepWork work = WriteRange(c);
        if (c.Steps.Stopping() || work == StepWork::Stopped) {
            return StepVerdict::Stopped();
        }
        if (work == StepWork::Done) {
            return StepVerdict::Ended(JobEnd::Succeeded);
        }
        return StepVerdict::Failed(ErrorEeUploading);
    }
    }
    return StepVerdict::Ended(JobEnd::None);
}

StepVerdict EeUploadJob::LoadFile(JobContext& c) {
    if (file_.Status == FileReadStatus::CantOpen) {
        return StepVerdict::Ended(JobEnd::StepFailed, DetailCantOpenFile, ErrorLoadBin);
    }
    if (file_.Status == FileReadStatus::ReadFailed) {
        return StepVerdict::Ended(JobEnd::StepFailed, DetailCantReadFile, ErrorLoadBin);
    }
    EeTransfer& transfer = c.Unit.Ee;
    // The EEPROM size of this unit, not whatever an earlier caller left.
    (void)EeAccessOf(c.Unit.Head, transfer);
    transfer.RangeLength = EeUploadRangeLength(file_.Length, transfer.Limit, length_);
    if (transfer.RangeLength > 0) {
        const auto count = static_cast<std::size_t>(transfer.RangeLength);
        if (file_.Bytes.size() < count) {
            return StepVerdict::Ended(JobEnd::StepFailed, DetailCantReadFile, ErrorLoadBin);
        }
        std::copy_n(file_.Bytes.begin(), count, transfer.Buffer.begin());
    }
    weights_ = EeUploadWeights(transfer.RangeLength);
    return StepVerdict::GoTo(Before(EeUploadPhase::WriteRange));
}

StepWork EeUploadJob::WriteRange(JobContext& c) const {
    return TransferEe(
        c, [this, &c](TwoWireBus& bus) { return WriteOverBus(c, bus); },
        [this, &c] { return WriteDirect(c); });
}

StepWork EeUploadJob::WriteOverBus(JobContext& c, TwoWireBus& bus) const {
    for (const EeSpan& span : EePageSpans(address_, c.Unit.Ee.RangeLength)) {
        bus.Address(span.Address);
        for (int k = 0; k < span.Count && !bus.Failed(); ++k) {
            if (c.Steps.Stopping()) {
                bus.Control(kTwiStop);
                return StepWork::Stopped;
            }
            const int i = span.Offset + k;
            c.Steps.SetStepProgress(i);
            bus.Data(c.Unit.Ee.Buffer.at(static_cast<std::size_t>(i)));
            bus.Control(kTwiSend);
        }
        if (bus.Failed()) {
            // No stop condition: the EEPROM drops the half-sent page instead of writing it.
            return StepWork::Failed;
        }
        bus.Control(kTwiStopWrite);
        SleepMs(20);
    }
    return bus.Failed() ? StepWork::Failed : StepWork::Done;
}

StepWork EeUploadJob::WriteDirect(JobContext& c) const {
    if (c.Unit.Ee.RangeLength == 0) {
        return StepWork::Failed;
    }
    std::array<std::uint8_t, 3 + EePageSize> frame{};
    for (const EeSpan& span : EePageSpans(address_, c.Unit.Ee.RangeLength)) {
        if (c.Steps.Stopping()) {
            return StepWork::Stopped;
        }
        frame[0] = static_cast<std::uint8_t>(span.Address & 0xFF);
        frame[1] = static_cast<std::uint8_t>((span.Address >> 8) & 0xFF);
        frame[2] = static_cast<std::uint8_t>(span.Count);
        std::copy_n(c.Unit.Ee.Buffer.begin() + span.Offset, span.Count, frame.begin() + 3);
        c.Steps.SetStepProgress(span.Offset);
        if (WriteEeDirectPage(c.Commands, frame, span.Count + 3) != ExchangeResult::Answered) {
            return StepWork::Failed;
        }
        c.Steps.SetStepProgress(span.Offset + span.Count);
    }
    return StepWork::Done;
}

} // namespace tarnwick
