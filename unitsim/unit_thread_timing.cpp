// Kept apart: <linux/sched/types.h> cannot be included together with <sched.h>.
#include "unitsim/unit_thread_timing.h"

#include <linux/sched/types.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::unitsim {

namespace {

constexpr unsigned long kTimerSlackNs = 1000;
// The shortest slice a normal thread may ask for; the unit needs little CPU per wake-up.
constexpr unsigned long long kSliceNs = 100'000;

} // namespace

void TuneUnitThreadTiming() {
    (void)::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0UL, 0UL, 0UL);
    sched_attr attributes{};
    attributes.size = sizeof attributes;
    attributes.sched_policy = 0; // SCHED_OTHER: only the slice changes
    attributes.sched_runtime = kSliceNs;
    (void)::syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

} // namespace tarnwick::unitsim
