#pragma once

#include "cli/station_heartbeat.h"
#include "cli/station_live.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::cli {

// Where --listen serves: "PORT" is 127.0.0.1:PORT, "ADDR:PORT" the address given.
struct ListenAddress {
    std::string Host;
    int Port = 0;
};

// The address of --listen; none, with problem set, for a text that is none.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& problem);

// The station's web side: the page at /, /api/state, /api/events and /metrics, read-only,
// on threads of its own. Nothing here waits on a port, and no port waits on a client.
class StationWeb {
public:
    StationWeb(std::shared_ptr<const StationLive> live, std::string version, std::string buildMark);
    ~StationWeb(); // Stop()
    StationWeb(const StationWeb&) = delete;
    StationWeb& operator=(const StationWeb&) = delete;

    // Binds address and serves; the problem's text when it cannot. With heartbeats, the web
    // side is watched there while it serves.
    std::optional<std::string> Start(const ListenAddress& address,
                                     HeartbeatBoard* heartbeats = nullptr);
    // The port bound (the one given, or the one chosen for port 0).
    int BoundPort() const;
    // Ends every stream and stops serving.
    void Stop();

private:
    struct Server;
    std::unique_ptr<Server> Server_;
};

} // namespace tarnwick::cli
