#pragma once

#include "link/job_codes.h"

#include <string>

namespace tarnwick {

// What a front end needs of an ended job: its code, JobResult and the two error texts.
struct LinkJobOutcome {
    LinkJob Code = LinkJob::None;
    int Result = JobResultNone;
    std::string ErrorText;
    std::string ErrorDetail;
};

} // namespace tarnwick
