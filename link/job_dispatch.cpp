#include "link/czutchan.h"

namespace tarnwick {

void CZUTchan::DispatchJob() {
    // A pending job waits while the worker has no unit.
    if (Connected == 0) {
        return;
    }
    // The jobs are dispatched here by JobCode. A code with no job ends at once with
    // no result, so that an unknown request never blocks the worker.
    JobResult = -1;
    JobPending = 0;
}

} // namespace tarnwick
