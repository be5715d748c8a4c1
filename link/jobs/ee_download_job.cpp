#include "link/jobs/ee_download_job.h"

#include "link/bootloader_protocol.h"
#include "link/ee_ranges.h"
#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/jobs/ee_access.h"
#include "link/two_wire_bus.h"

#include <chrono>
#include <optional>
#include <span>
#include <thread>

namespace tarnwick {

namespace {

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

StepVerdict EeDownloadJob::Step(JobContext& c, int phase) {
    switch (static_cast<EeDownloadPhase>(phase)) {
    case EeDownloadPhase::WeighSteps:
        c.Unit.Ee.RangeLength = length_;
        weights_ = EeDownloadWeights(length_);
        return StepVerdict::GoTo(Before(EeDownloadPhase::ReadRange));
    case EeDownloadPhase::ReadRange: {
        ShowRangeText(c.Steps, PhaseEeDownloadPrefix, address_, c.Unit.Ee.RangeLength);
        const int result = ReadRange(c);
        return c.Steps.Stopping() ? StepVerdict::Stopped()
                                  : StepVerdict::Of(result == 0, ErrorEeDownloading);
    }
    case EeDownloadPhase::HandBack:
        c.Steps.ShowPhase(PhaseStoreBin);
        // The bytes are handed back: the front end writes the file (SaveDownload).
        return StepVerdict::Ended(JobEnd::Succeeded);
    }
    return StepVerdict::Ended(JobEnd::None);
}

int EeDownloadJob::ReadRange(JobContext& c) const {
    const EeAccess access = EeAccessOf(c.Unit.Head, c.Unit.Ee);
    if ((access.Capability & EeCapabilityTransfer) == 0) {
        return 1;
    }
    if (access.Mode == EeModeTwoWireLow || access.Mode == EeModeTwoWireHigh) {
        std::optional<TwoWireBus> opened =
            OpenTwoWireBus(TwoWireAccessOf(c.Commands), access.ProcessorCode, access.Mode);
        if (!opened) {
            return 1;
        }
        TwoWireBus& bus = *opened;
        bus.Address(address_);
        bus.Control(kTwiStart);
        Pause(10);
        bus.Data(kTwiDeviceRead);
        bus.Control(kTwiSend);
        for (int i = 0; i < c.Unit.Ee.RangeLength && !bus.Failed(); ++i) {
            if (c.Steps.Stopping()) {
                bus.Control(kTwiStop);
                return 0;
            }
            c.Steps.SetStepProgress(i);
            bus.Control(i + 1 < c.Unit.Ee.RangeLength ? kTwiReceiveAck : kTwiSend);
            c.Unit.Ee.Buffer.at(static_cast<std::size_t>(i)) = bus.LoadData();
        }
        if (bus.Failed()) {
            return 1;
        }
        Pause(10);
        bus.Control(kTwiStop);
        return bus.Failed() ? 1 : 0;
    }
    if (access.Mode == EeModeDirect) {
        for (const EeSpan& chunk : EeReadChunks(address_, c.Unit.Ee.RangeLength)) {
            c.Steps.SetStepProgress(chunk.Offset);
            const auto out = std::span(c.Unit.Ee.Buffer)
                                 .subspan(static_cast<std::size_t>(chunk.Offset),
                                          static_cast<std::size_t>(chunk.Count));
            if (ReadEeDirectBlock(c.Commands, chunk, out) != 0) {
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

} // namespace tarnwick
