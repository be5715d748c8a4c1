#pragma once

#include "cli/station_heartbeat.h"
#include "cli/station_messages.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tarnwick::cli {

// What a station tells the service manager through its notification socket: that it is
// ready, its totals as they change, that it stops, and, when the service has a watchdog,
// that it is alive, for as long as every watched loop makes progress. Without NOTIFY_SOCKET
// nothing of it runs.
class StationNotifier {
public:
    StationNotifier(const HeartbeatBoard& heartbeats, const StationMessages& messages);
    ~StationNotifier(); // ends the watchdog's pings
    StationNotifier(const StationNotifier&) = delete;
    StationNotifier& operator=(const StationNotifier&) = delete;

    bool Active() const { return Active_; }
    void Ready(const std::string& status);
    void Status(const std::string& status);
    void Stopping();

private:
    void Ping(const std::stop_token& stop, WatchdogPlan plan);
    void Send(const std::string& state) const;

    const HeartbeatBoard& Heartbeats_;
    const StationMessages& Messages_;
    bool Active_ = false;
    std::mutex Lock_;
    std::condition_variable_any Wake_;
    std::jthread Pinger_;
};

} // namespace tarnwick::cli
