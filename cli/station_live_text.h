#pragma once

#include "cli/station_live.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::cli {

// The live state as the station's web side tells it: JSON for the page and /api/state, the
// Prometheus text format for /metrics, and the lines of a Server-Sent Event. No sockets here.

// "running", "stopping", "ended".
const char* LiveRunName(LiveRun run);

// One JSON object: Run, Started, Now, Ports (tiles), Totals, Results (the newest first).
std::string LiveStateJson(const LiveSnapshot& snapshot);
// One tile as a JSON object, its time in the current job counted up to now.
std::string LiveTileJson(const LiveTile& tile, std::chrono::system_clock::time_point now);

// The Prometheus text exposition format (version 0.0.4).
std::string LiveMetricsText(const LiveSnapshot& snapshot, std::string_view version,
                            std::string_view buildMark);

// One event of a text/event-stream: "id", "event" and one "data" line per line of data.
std::string SseMessage(std::uint64_t id, std::string_view event, std::string_view data);

} // namespace tarnwick::cli
