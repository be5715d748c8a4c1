#include "cli/station_heartbeat.h"

namespace tarnwick::cli {

HeartbeatBoard::Watch::Watch(HeartbeatBoard& board, std::string name, Clock::time_point now)
    : Board_(board), Name_(std::move(name)) {
    std::lock_guard guard(Board_.Lock_);
    Entry& entry = Board_.Loops_[Name_];
    if (entry.Watches++ == 0) {
        entry.Last = now;
    }
}

HeartbeatBoard::Watch::~Watch() {
    std::lock_guard guard(Board_.Lock_);
    const auto it = Board_.Loops_.find(Name_);
    if (it != Board_.Loops_.end() && --it->second.Watches <= 0) {
        Board_.Loops_.erase(it);
    }
}

void HeartbeatBoard::Beat(const std::string& name, Clock::time_point now) {
    std::lock_guard guard(Lock_);
    const auto it = Loops_.find(name);
    if (it == Loops_.end()) {
        return;
    }
    it->second.Last = std::max(it->second.Last, now);
    it->second.Beaten = true;
}

bool HeartbeatBoard::Beaten(const std::string& name) const {
    std::lock_guard guard(Lock_);
    const auto it = Loops_.find(name);
    return it != Loops_.end() && it->second.Beaten;
}

std::vector<HeartbeatBoard::Stall> HeartbeatBoard::Stalled(Clock::time_point now,
                                                           Clock::duration bound) const {
    std::vector<Stall> stalled;
    std::lock_guard guard(Lock_);
    for (const auto& [name, entry] : Loops_) {
        if (now - entry.Last > bound) {
            stalled.push_back({name, now - entry.Last});
        }
    }
    return stalled;
}

std::optional<WatchdogPlan> PlanWatchdog(std::chrono::microseconds interval) {
    if (interval <= std::chrono::microseconds::zero()) {
        return std::nullopt;
    }
    return WatchdogPlan{interval / 2, interval};
}

} // namespace tarnwick::cli
