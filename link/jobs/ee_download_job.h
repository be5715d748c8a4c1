#pragma once

#include "link/jobs/posted_job.h"
#include "link/two_wire_bus.h"

#include <optional>

namespace tarnwick {

// Reads count bytes of the unit's EEPROM from address into the transfer buffer; the front
// end writes the file.
class EeDownloadJob final : public PostedJob {
public:
    EeDownloadJob(int address, int count) : address_(address), length_(count) {}

    LinkJob Code() const override { return LinkJob::EeDownload; }
    std::optional<ProgressWeights> Weights() const override { return weights_; }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    // 0 read (or stopped), 1 failed.
    StepWork ReadRange(JobContext& c) const;
    StepWork ReadOverBus(JobContext& c, TwoWireBus& bus) const;
    StepWork ReadDirect(JobContext& c) const;

    int address_;
    int length_;
    std::optional<ProgressWeights> weights_;
};

} // namespace tarnwick
