#include "link/jobs/ee_download_job.h"

#include "link/bootloader_protocol.h"
#include "link/ee_ranges.h"
#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/jobs/ee_access.h"
#include "link/sleep_ms.h"
#include "link/two_wire_bus.h"

#include <span>

namespace tarnwick {

StepVerdict EeDownloadJob::Step(JobContext& c, int phase) {
    switch (static_cast<EeDownloadPhase>(phase)) {
    case EeDownloadPhase::WeighSteps:
        c.Unit.Ee.RangeLength = length_;
        weights_ = EeDownloadWeights(length_);
        return StepVerdict::GoTo(Before(EeDownloadPhase::ReadRange));
    case EeDownloadPhase::ReadRange: {
        ShowRangeText(c.Steps, PhaseEeDownloadPrefix, address_, c.Unit.Ee.RangeLength);
        const StepWork work = ReadRange(c);
        return c.Steps.Stopping() ? StepVerdict::Stopped()
                                  : StepVerdict::Of(work, ErrorEeDownloading);
    }
    case EeDownloadPhase::HandBack:
        c.Steps.ShowPhase(PhaseStoreBin);
        // The bytes are handed back: the front end writes the file (SaveDownload).
        return StepVerdict::Ended(JobEnd::Succeeded);
    }
    return StepVerdict::Ended(JobEnd::None);
}

StepWork EeDownloadJob::ReadRange(JobContext& c) const {
    return TransferEe(
        c, [this, &c](TwoWireBus& bus) { return ReadOverBus(c, bus); },
        [this, &c] { return ReadDirect(c); });
}

StepWork EeDownloadJob::ReadOverBus(JobContext& c, TwoWireBus& bus) const {
    bus.Address(address_);
    bus.Control(kTwiStart);
    SleepMs(10);
    bus.Data(kTwiDeviceRead);
    bus.Control(kTwiSend);
    for (int i = 0; i < c.Unit.Ee.RangeLength && !bus.Failed(); ++i) {
        if (c.Steps.Stopping()) {
            bus.Control(kTwiStop);
            return StepWork::Stopped;
        }
        c.Steps.SetStepProgress(i);
        bus.Control(i + 1 < c.Unit.Ee.RangeLength ? kTwiReceiveAck : kTwiSend);
        c.Unit.Ee.Buffer.at(static_cast<std::size_t>(i)) = bus.LoadData();
    }
    if (bus.Failed()) {
        return StepWork::Failed;
    }
    SleepMs(10);
    bus.Control(kTwiStop);
    return bus.Failed() ? StepWork::Failed : StepWork::Done;
}

StepWork EeDownloadJob::ReadDirect(JobContext& c) const {
    for (const EeSpan& chunk : EeReadChunks(address_, c.Unit.Ee.RangeLength)) {
        c.Steps.SetStepProgress(chunk.Offset);
        const auto out = std::span(c.Unit.Ee.Buffer)
                             .subspan(static_cast<std::size_t>(chunk.Offset),
                                      static_cast<std::size_t>(chunk.Count));
        if (ReadEeDirectBlock(c.Commands, chunk, out) != StepWork::Done) {
            return StepWork::Failed;
        }
    }
    return StepWork::Done;
}

} // namespace tarnwick
