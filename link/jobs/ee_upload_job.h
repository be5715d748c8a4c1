#pragma once

#include "link/jobs/posted_job.h"
#include "link/two_wire_bus.h"
#include "platform/file_contents.h"

#include <optional>

namespace tarnwick {

// Writes an EEPROM file's bytes as the front end read them to the unit's EEPROM from
// address: count bytes at most, cut to the file and to the EEPROM's size.
class EeUploadJob final : public PostedJob {
public:
    EeUploadJob(int address, int count, FileContents file)
        : address_(address), length_(count), file_(std::move(file)) {}

    LinkJob Code() const override { return LinkJob::EeUpload; }
    std::optional<ProgressWeights> Weights() const override { return weights_; }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    StepVerdict LoadFile(JobContext& c);
    // 0 written (or stopped), 1 failed.
    StepWork WriteRange(JobContext& c) const;
    StepWork WriteOverBus(JobContext& c, TwoWireBus& bus) const;
    StepWork WriteDirect(JobContext& c) const;

    int address_;
    int length_;
    FileContents file_;
    std::optional<ProgressWeights> weights_;
};

} // namespace tarnwick
