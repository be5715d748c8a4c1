#include "link/jobs/load_byte_job.h"

#include "link/jobs/byte_job_text.h"

namespace tarnwick {

StepVerdict LoadByteJob::Step(JobContext& c, int phase) {
    (void)phase;
    const JobEnd end = c.Commands.LoadMonitored(static_cast<std::uint32_t>(address_), value_);
    if (end != JobEnd::Succeeded) {
        return StepVerdict::Ended(end, c.Commands.TraceText(),
                                  ByteJobErrorText(true, end, address_));
    }
    c.Monitored.Value = value_;
    return StepVerdict::Ended(end);
}

} // namespace tarnwick
