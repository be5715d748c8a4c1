#pragma once

#include "link/firmware_file.h"
#include "link/jobs/posted_job.h"

#include <optional>

namespace tarnwick {

// Programs the firmware a front end read into the unit: loads the image from the file's
// bytes, clears the unit's boot sign, writes the pages, verifies them (unless SkipVerify),
// locks the processor where the family does, and writes the information block that marks
// the firmware finished.
class UploadJob final : public PostedJob {
public:
    explicit UploadJob(FirmwareFile firmware) : firmware_(std::move(firmware)) {}

    LinkJob Code() const override { return LinkJob::Upload; }
    std::optional<ProgressWeights> Weights() const override { return weights_; }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    StepVerdict LoadFile(JobContext& c);
    // 0 success, 1 communication failure, -1 mismatch.
    int MarkBootSign(JobContext& c);
    int UploadImage(JobContext& c);
    int VerifyByReadback(JobContext& c);
    int VerifyByCrc(JobContext& c);
    int LockProcessor(JobContext& c);
    int FinishBoot(JobContext& c);
    void FillFinishInfo(JobContext& c);

    FirmwareFile firmware_;
    // Verifies that found the unit's image different from the file: a second one fails.
    int verifyMismatches_ = 0;
    std::optional<ProgressWeights> weights_;
};

} // namespace tarnwick
