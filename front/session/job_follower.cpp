#include "front/session/job_follower.h"

#include <optional>
#include <vector>

namespace tarnwick {

FollowEnd FollowJob(JobSession& jobs, const FollowRules& rules) {
    std::optional<std::chrono::steady_clock::time_point> lostSince;
    JobView view = jobs.View();
    // A waiting request's job has ended before it is followed: it shows no phases.
    const bool followed = view.Pending;
    int overall = 0;
    int step = 0;
    for (; view.Pending; view = jobs.View()) {
        if (rules.StopWanted && rules.StopWanted()) {
            return FollowEnd::Stopped;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!view.Connected) {
            if (!lostSince) {
                lostSince = now;
            } else if (now - *lostSince > rules.LostLimit ||
                       (rules.PortPresent && !rules.PortPresent())) {
                return FollowEnd::UnitLost;
            }
        } else {
            lostSince.reset();
        }
        std::vector<std::string> shown;
        if (rules.Phases != nullptr) {
            shown = rules.Phases->Take();
        }
        if (rules.ShowPhase) {
            for (const std::string& phase : shown) {
                rules.ShowPhase(phase, view.Overall, view.Step);
            }
            if (shown.empty() && view.Taken && !view.Phase.empty()) {
                rules.ShowPhase(view.Phase, view.Overall, view.Step);
            }
        }
        overall = view.Overall;
        step = view.Step;
        (void)jobs.WaitForEnd(rules.LookInterval);
    }
    if (rules.Phases != nullptr) {
        for (const std::string& phase : rules.Phases->Take()) {
            if (followed && rules.ShowPhase) {
                rules.ShowPhase(phase, overall, step);
            }
        }
    }
    return FollowEnd::Ended;
}

} // namespace tarnwick
