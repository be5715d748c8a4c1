#pragma once

#include "link/job_codes.h"

#include <string>

namespace tarnwick {

// What a front end needs of an ended job: its code, how it ended (and, for a failed exchange
// that ends it, that exchange's result), and the two error texts.
struct LinkJobOutcome {
    LinkJob Code = LinkJob::None;
    JobEnd End = JobEnd::None;
    int Exchange = 0;
    std::string ErrorText;
    std::string ErrorDetail;

    bool Succeeded() const { return End == JobEnd::Succeeded; }
    // The number records show.
    int JobResult() const { return JobResultNumber(End, Exchange); }
};

} // namespace tarnwick
