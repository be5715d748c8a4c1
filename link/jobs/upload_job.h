#pragma once

#include "link/firmware_file.h"
#include "link/jobs/posted_job.h"

#include <cstdint>
#include <optional>

namespace tarnwick {

// What a verify of the unit's image against the file found.
enum class VerifyResult : std::uint8_t {
    Matches,
    Differs, // a page of the unit differs from the file's
    Failed,  // a read failed or came short
    Stopped, // a stop was asked for during the verify
};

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
    StepWork MarkBootSign(JobContext& c);
    StepWork UploadImage(JobContext& c);
    VerifyResult VerifyByReadback(JobContext& c);
    VerifyResult VerifyByCrc(JobContext& c);
    StepWork LockProcessor(JobContext& c);
    StepWork FinishBoot(JobContext& c);
    void FillFinishInfo(JobContext& c);

    FirmwareFile firmware_;
    // Verifies that found the unit's image different from the file: a second one fails.
    int verifyMismatches_ = 0;
    std::optional<ProgressWeights> weights_;
};

} // namespace tarnwick
