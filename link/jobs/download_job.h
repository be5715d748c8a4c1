#pragma once

#include "link/jobs/posted_job.h"

#include <optional>

namespace tarnwick {

// Reads the unit's firmware into the image, each page checked against the unit's own
// checksums where it has them; the front end writes the file.
class DownloadJob final : public PostedJob {
public:
    LinkJob Code() const override { return LinkJob::Download; }
    std::optional<ProgressWeights> Weights() const override { return weights_; }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    // 0 read, 1 a read failed.
    static StepWork DownloadImage(JobContext& c);

    std::optional<ProgressWeights> weights_;
};

} // namespace tarnwick
