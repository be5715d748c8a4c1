#include "cli/station_notify.h"

#include "cli/service_manager.h"
#include "platform/app_paths.h"

#include <chrono>
#include <vector>

namespace tarnwick::cli {

namespace {

std::string StallText(const std::vector<HeartbeatBoard::Stall>& stalled) {
    std::string names;
    for (const HeartbeatBoard::Stall& stall : stalled) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall.Silent);
        names += (names.empty() ? "" : ", ") + stall.Name + " (" + std::to_string(seconds.count()) +
                 " s)";
    }
    return "no progress on " + names + ": the watchdog is no longer told the station is alive";
}

} // namespace

StationNotifier::StationNotifier(const HeartbeatBoard& heartbeats, const StationMessages& messages)
    : Heartbeats_(heartbeats), Messages_(messages),
      Active_(!EnvironmentText("NOTIFY_SOCKET").empty()) {
    if (!Active_) {
        return;
    }
    const std::optional<std::chrono::microseconds> interval = ServiceWatchdogInterval();
    if (!interval) {
        return;
    }
    if (const std::optional<WatchdogPlan> plan = PlanWatchdog(*interval)) {
        Pinger_ =
            std::jthread([this, plan = *plan](const std::stop_token& stop) { Ping(stop, plan); });
    }
}

StationNotifier::~StationNotifier() {
    if (Pinger_.joinable()) {
        Pinger_.request_stop();
        Pinger_.join();
    }
}

void StationNotifier::Send(const std::string& state) const {
    if (Active_) {
        NotifyServiceManager(state);
    }
}

void StationNotifier::Ready(const std::string& status) {
    Send("READY=1\nSTATUS=" + status);
}

void StationNotifier::Status(const std::string& status) {
    Send("STATUS=" + status);
}

void StationNotifier::Stopping() {
    Send("STOPPING=1");
}

void StationNotifier::Ping(const std::stop_token& stop, WatchdogPlan plan) {
    bool stalled = false;
    std::unique_lock lock(Lock_);
    while (!stop.stop_requested()) {
        const std::vector<HeartbeatBoard::Stall> stalls =
            Heartbeats_.Stalled(HeartbeatBoard::Clock::now(), plan.StallAfter);
        if (stalls.empty()) {
            Send("WATCHDOG=1");
        } else if (!stalled) {
            // Said once per stall: the service manager ends the station when the pings stay away.
            Messages_.Say(StationMessage::Failure, StallText(stalls));
        }
        if (stalled && stalls.empty()) {
            Messages_.Say(StationMessage::Notice, "every loop makes progress again");
        }
        stalled = !stalls.empty();
        (void)Wake_.wait_for(lock, stop, plan.PingEvery, [] { return false; });
    }
}

} // namespace tarnwick::cli
