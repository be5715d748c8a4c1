#include "link/jobs/store_byte_job.h"

#include "link/jobs/byte_job_text.h"

namespace tarnwick {

StepVerdict StoreByteJob::Step(JobContext& c, int phase) {
    (void)phase;
    // The idle loop's refresh may have read the old value meanwhile: the job's own is put
    // back before it is stored.
    c.Monitored.Value = value_;
    const JobEnd end = c.Commands.StoreMonitored(static_cast<std::uint32_t>(address_),
                                                 static_cast<std::uint8_t>(value_ & 0xFF));
    if (end != JobEnd::Succeeded) {
        return StepVerdict::Ended(end, c.Commands.TraceText(),
                                  ByteJobErrorText(false, end, address_));
    }
    return StepVerdict::Ended(end);
}

} // namespace tarnwick
