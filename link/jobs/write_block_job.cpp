#include "link/jobs/write_block_job.h"

#include "link/bootloader_protocol.h"
#include "link/link_timeouts.h"
#include "product/firmware_info.h"

#include <algorithm>

namespace tarnwick {

WriteBlockJob::WriteBlockJob(int address, std::span<const std::uint8_t> data)
    : address_(address), length_(static_cast<int>(std::min(data.size(), kMaxBlock))) {
    std::copy_n(data.begin(), length_, buffer_.begin());
}

// One block write reaches only the page it starts in.
StepVerdict WriteBlockJob::Step(JobContext& c, int phase) {
    (void)phase;
    const ExchangeResult opened = c.Commands.SendCmdU8(kCmdPrepare, kPrepareProgramming);
    if (opened != ExchangeResult::Answered) {
        return StepVerdict::Ended(JobEnd::BlockNotOpened, {}, {}, opened);
    }
    const long long end =
        static_cast<long long>(c.Unit.Image.Length) + static_cast<long long>(kFirmwareInfoSize);
    long long length = length_;
    if (address_ + length > end) {
        length = end - address_;
    }
    if (address_ >= end || length <= 0) {
        return StepVerdict::Ended(JobEnd::Succeeded);
    }
    const int pageSize = c.Unit.Head.PageSize > 0 ? c.Unit.Head.PageSize : 256;
    long long done = 0;
    while (done < length) {
        const long long address = address_ + done;
        const long long room = pageSize - address % pageSize;
        const long long count = std::min(room, length - done);
        const ExchangeResult written =
            c.Commands.PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
                return c.Commands.WriteBlock(static_cast<std::uint32_t>(address),
                                             Block().subspan(static_cast<std::size_t>(done),
                                                             static_cast<std::size_t>(count)));
            });
        if (written != ExchangeResult::Answered) {
            return StepVerdict::Ended(JobEnd::BlockFailed);
        }
        done += count;
    }
    return StepVerdict::Ended(JobEnd::Succeeded);
}

} // namespace tarnwick
