#pragma once

#include "front/present/colour.h"
#include "front/session/unit_record.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::cli {

// What a station shows of itself to the outside (the web page, its JSON and event stream, the
// metrics): every port's tile, the totals, the last results, the counts and the job times.
// The ports' loops feed it; each call takes its lock for a few copies and never waits on a
// reader. Readers take snapshots, or wait for events after the last one they saw.

// The upper bounds, in seconds, of the job duration histogram: jobs of 1 to 60 s.
inline constexpr std::array<double, 11> kLiveDurationBuckets = {1,  2,  5,  10, 15, 20,
                                                                30, 45, 60, 90, 120};
// How many results the live state keeps for its table.
inline constexpr std::size_t kLiveResultsKept = 50;
// A port's progress is told at most this often; a new phase is told at once.
inline constexpr std::chrono::milliseconds kLiveProgressInterval{250};
// Events kept for readers that fall behind; an older reader starts again from a snapshot.
inline constexpr std::size_t kLiveEventsKept = 512;

// Outcomes as the metrics and the JSON name them, in the station's order.
inline constexpr std::array<const char*, 5> kLiveOutcomes = {"programmed", "up to date", "refused",
                                                             "failed", "stopped"};

// One unit's result as the live state keeps it.
struct LiveResult {
    std::string Port;
    std::chrono::system_clock::time_point Ended;
    std::string SerialNumber;
    std::string File;
    std::string Outcome; // one of kLiveOutcomes
    std::string Text;
    std::optional<Rgb> Colour; // as the status line colours Text; none: neutral
    double Seconds = 0;
    std::string Record; // the line the records file got
};

// One port's tile.
struct LiveTile {
    std::string Port;
    std::string Device;
    std::optional<UnitIdentity> Unit; // the unit of the current or last job
    std::string Phase;
    int Progress = -1; // per mille; -1 none
    bool Busy = false; // a unit's turn is under way
    std::optional<std::chrono::system_clock::time_point> JobStarted;
    std::optional<LiveResult> Last;
    std::string Message; // the last message about the port
    bool MessageFailure = false;
    bool Gone = false; // its device went; it is served again once its name leads to one
};

enum class LiveRun { Running, Stopping, Ended };

struct LiveHistogram {
    std::array<std::uint64_t, kLiveDurationBuckets.size()> Buckets{}; // cumulative
    std::uint64_t Count = 0;
    double Sum = 0;
};

struct LiveSnapshot {
    LiveRun Run = LiveRun::Running;
    std::chrono::system_clock::time_point Started;
    std::chrono::system_clock::time_point Now;
    std::vector<LiveTile> Tiles; // by port name
    std::array<std::uint64_t, kLiveOutcomes.size()> Totals{};
    // Units by port and outcome, ports that went included.
    std::map<std::string, std::array<std::uint64_t, kLiveOutcomes.size()>> ByPort;
    std::array<LiveHistogram, kLiveOutcomes.size()> Durations;
    std::deque<LiveResult> Results; // the newest first
    std::uint64_t LastEvent = 0;    // the newest event the snapshot holds
};

// What a reader of the event stream is told.
enum class LiveEventKind { Tile, Result, Run };

struct LiveEvent {
    std::uint64_t Number = 0;
    LiveEventKind Kind = LiveEventKind::Tile;
    std::string Port;   // Tile and Result
    std::string Record; // Result: the record line
    LiveRun Run = LiveRun::Running;
};

struct LiveEvents {
    std::vector<LiveEvent> Events;
    // Events after the reader's last one were dropped before it read them: it starts again
    // from a snapshot.
    bool Missed = false;
    std::uint64_t Last = 0; // the number to read after next time
};

class StationLive {
public:
    explicit StationLive(std::chrono::system_clock::time_point started);

    void PortOpened(const std::string& port, const std::string& device);
    void PortPhase(const std::string& port, const std::string& phase, int progress,
                   std::chrono::steady_clock::time_point now);
    void PortMessage(const std::string& port, const std::string& text, bool failure);
    void PortGone(const std::string& port);
    void PortForgotten(const std::string& port);
    void UnitStarted(const std::string& port, std::chrono::system_clock::time_point started);
    void UnitIdentified(const std::string& port, const UnitIdentity& unit);
    void UnitResult(const LiveResult& result);
    void SetRun(LiveRun run);

    LiveSnapshot Snapshot() const;
    // The number of the newest event; a reader that starts from a snapshot reads after it.
    std::uint64_t LastEvent() const;
    // The events after `after`, waiting up to timeout for one when there is none yet.
    LiveEvents EventsAfter(std::uint64_t after, std::chrono::milliseconds timeout) const;
    // The tile of port as it is now; none when the port is not shown.
    std::optional<LiveTile> Tile(const std::string& port) const;

private:
    struct PortState {
        LiveTile Tile;
        std::chrono::steady_clock::time_point LastTold;
    };
    PortState& PortOf(const std::string& port);
    void Publish(LiveEvent event);

    mutable std::mutex Lock_;
    mutable std::condition_variable Changed_;
    std::chrono::system_clock::time_point Started_;
    LiveRun Run_ = LiveRun::Running;
    std::map<std::string, PortState> Ports_;
    std::array<std::uint64_t, kLiveOutcomes.size()> Totals_{};
    std::map<std::string, std::array<std::uint64_t, kLiveOutcomes.size()>> ByPort_;
    std::array<LiveHistogram, kLiveOutcomes.size()> Durations_;
    std::deque<LiveResult> Results_;
    std::deque<LiveEvent> Events_;
    std::uint64_t LastEvent_ = 0;
};

} // namespace tarnwick::cli
