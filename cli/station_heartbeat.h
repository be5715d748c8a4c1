#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::cli {

// Which of a station's loops still make progress. Each loop (a port's, the web side's) is
// watched while it runs and reports a heartbeat at every look it takes, also while it waits;
// one that has not reported within the bound counts as stalled, and the service manager's
// watchdog is no longer told that the station is alive.
class HeartbeatBoard {
public:
    using Clock = std::chrono::steady_clock;

    // A loop watched for as long as this lives; its bound runs from here until its first beat.
    class Watch {
    public:
        Watch(HeartbeatBoard& board, std::string name, Clock::time_point now = Clock::now());
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        HeartbeatBoard& Board_;
        std::string Name_;
    };

    // The loop named reported. A name that is not watched is ignored.
    void Beat(const std::string& name, Clock::time_point now = Clock::now());
    // The loop has reported since it was first watched.
    bool Beaten(const std::string& name) const;
    // A stalled loop's name and how long it has been silent.
    struct Stall {
        std::string Name;
        Clock::duration Silent{};
    };
    // The loops silent for longer than bound at now; empty when every loop makes progress.
    std::vector<Stall> Stalled(Clock::time_point now, Clock::duration bound) const;

private:
    struct Entry {
        int Watches = 0; // a name watched twice (a port started again before the last ended)
        Clock::time_point Last;
        bool Beaten = false;
    };
    mutable std::mutex Lock_;
    std::map<std::string, Entry> Loops_;
};

// How the watchdog runs for the interval the service manager asks for (WATCHDOG_USEC): a
// ping at half the interval, and a loop that has been silent for the whole interval stalls.
struct WatchdogPlan {
    std::chrono::microseconds PingEvery{};
    std::chrono::microseconds StallAfter{};
};
// None for no interval.
std::optional<WatchdogPlan> PlanWatchdog(std::chrono::microseconds interval);

// The name the web side's loop is watched under.
inline constexpr const char* kWebHeartbeat = "web page";

} // namespace tarnwick::cli
