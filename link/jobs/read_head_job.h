#pragma once

#include "link/jobs/posted_job.h"

namespace tarnwick {

// Reads the unit's head, and nothing more.
class ReadHeadJob final : public PostedJob {
public:
    LinkJob Code() const override { return LinkJob::ReadHead; }
    bool HasSteps() const override { return false; }
    StepVerdict Step(JobContext& context, int phase) override {
        (void)context;
        (void)phase;
        return StepVerdict::Ended(JobEnd::Succeeded);
    }
};

} // namespace tarnwick
