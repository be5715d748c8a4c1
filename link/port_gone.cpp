#include "link/czutchan.h"

#include <limits>

namespace tarnwick {

// A read or write that finds the device gone (EIO, ENXIO, a hang-up) marks the transport
// vanished for good: no unit can be reached through it any more, so the link stops at the
// exchange that found it instead of retrying and timing out against a dead descriptor.

bool CZUTchan::DeviceGone() const {
    return PortHandle && PortHandle->Vanished();
}

bool CZUTchan::NoticePortGone() {
    if (!DeviceGone()) {
        return false;
    }
    if (PortGone == 0) {
        // Raised before any job ends, so that whoever sees the job's end sees the port gone.
        ResetLinkState();
        PortGone = 1;
        SignalJobWaiters();
    }
    return true;
}

void CZUTchan::RestOnGonePort() {
    std::unique_lock guard(jobWaitLock_);
    while (StopRequested == 0) {
        jobWait_.wait(guard, [this] { return StopRequested != 0 || JobPending != 0; });
        if (CutJob(std::numeric_limits<int>::max())) {
            ErrorText.Clear();
            ErrorDetail.Clear();
            JobResult = JobEnd::None;
            JobExchange = 0;
            JobPending = 0;
            jobWait_.notify_all();
        }
    }
}

} // namespace tarnwick
