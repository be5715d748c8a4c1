#pragma once

#include "front/session/job_session.h"
#include "front/session/phase_log.h"

#include <chrono>
#include <functional>
#include <string>

namespace tarnwick {

// How following a job ended: the job ended (its outcome waits in the session), the operator
// wanted to stop, or the unit stayed away longer than allowed. On the last two the job may
// still be pending: the caller stops the worker or leaves it to its own end.
enum class FollowEnd { Ended, Stopped, UnitLost };

// How often a front end looks at a running job, or at a port waiting for its unit.
inline constexpr std::chrono::milliseconds kJobLookInterval{20};

// What a front end gives the one loop that follows a job to its end.
struct FollowRules {
    // Asked at every look: true when the operator wants to stop.
    std::function<bool()> StopWanted;
    // How long the unit may be away while the job is pending.
    std::chrono::duration<double> LostLimit{0};
    // Asked while the unit is away (optional): false when the port itself has gone, which
    // ends the wait at once.
    std::function<bool()> PortPresent;
    // Each phase the job shows, with the figures of the look that saw it (per mille).
    std::function<void(const std::string& phase, int overall, int step)> ShowPhase;
    // The phases the link's worker heard (optional): phases a short job showed and left
    // between two looks are shown all the same.
    PhaseLog* Phases = nullptr;
    // Between two looks the follower sleeps on the job's end, at most this long.
    std::chrono::milliseconds LookInterval = kJobLookInterval;
};

FollowEnd FollowJob(JobSession& jobs, const FollowRules& rules);

} // namespace tarnwick
