#include "cli/station_live.h"

#include <algorithm>

namespace tarnwick::cli {

namespace {

// The index is the position in Totals_, ByPort_ and Durations_ alike. The comparison with a
// std::string is by content, so "up to date" gives 1.
std::size_t OutcomeIndex(const std::string& outcome) {
    const auto* found = std::find(kLiveOutcomes.begin(), kLiveOutcomes.end(), outcome);
    // The station has no other outcome; an unknown name counts as a failure.
    return found != kLiveOutcomes.end() ? static_cast<std::size_t>(found - kLiveOutcomes.begin())
                                        : 3;
}

LiveEvent TileEvent(const std::string& port) {
    LiveEvent event;
    event.Port = port;
    return event;
}

} // namespace

StationLive::StationLive(std::chrono::system_clock::time_point started) : Started_(started) {}

// Needs Lock_ held. A port not seen before, or forgotten since, gets a new tile here.
StationLive::PortState& StationLive::PortOf(const std::string& port) {
    PortState& state = Ports_[port];
    state.Tile.Port = port;
    return state;
}

// Needs Lock_ held. Numbers start at 1 and have no gaps, which lets EventsAfter tell from the
// oldest number kept whether a reader lost any.
void StationLive::Publish(LiveEvent event) {
    event.Number = ++LastEvent_;
    Events_.push_back(std::move(event));
    if (Events_.size() > kLiveEventsKept) {
        Events_.pop_front();
    }
    Changed_.notify_all();
}

void StationLive::PortOpened(const std::string& port, const std::string& device) {
    std::lock_guard guard(Lock_);
    LiveTile& tile = PortOf(port).Tile;
    tile.Device = device;
    tile.Gone = false;
    Publish(TileEvent(port));
}

void StationLive::PortPhase(const std::string& port, const std::string& phase, int progress,
                            std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(Lock_);
    PortState& state = PortOf(port);
    LiveTile& tile = state.Tile;
    if (tile.Phase == phase && tile.Progress == progress) {
        return;
    }
    const bool newPhase = tile.Phase != phase;
    tile.Phase = phase;
    tile.Progress = progress;
    // Progress alone is told at most every kLiveProgressInterval; the tile keeps the newest
    // value, which the next event or snapshot carries.
    if (!newPhase && now - state.LastTold < kLiveProgressInterval) {
        return;
    }
    // The interval runs from the last told event, not from the last call: after one told at 0 ms,
    // progress at 100 and 200 ms is held back and progress at 260 ms is told.
    state.LastTold = now;
    Publish(TileEvent(port));
}

void StationLive::PortMessage(const std::string& port, const std::string& text, bool failure) {
    std::lock_guard guard(Lock_);
    LiveTile& tile = PortOf(port).Tile;
    tile.Message = text;
    tile.MessageFailure = failure;
    Publish(TileEvent(port));
}

void StationLive::PortGone(const std::string& port) {
    std::lock_guard guard(Lock_);
    LiveTile& tile = PortOf(port).Tile;
    tile.Gone = true;
    tile.Busy = false;
    tile.Progress = -1;
    Publish(TileEvent(port));
}

void StationLive::PortForgotten(const std::string& port) {
    std::lock_guard guard(Lock_);
    // Only the tile goes; the port's counts in ByPort_ stay, so its totals don't drop. Readers of
    // this event find no tile and know that the port is gone.
    if (Ports_.erase(port) > 0) {
        Publish(TileEvent(port));
    }
}

void StationLive::UnitStarted(const std::string& port,
                              std::chrono::system_clock::time_point started) {
    std::lock_guard guard(Lock_);
    LiveTile& tile = PortOf(port).Tile;
    tile.Busy = true;
    tile.JobStarted = started;
    // Otherwise the previous unit's identity would show beside the new job until UnitIdentified is
    // called.
    tile.Unit.reset();
    Publish(TileEvent(port));
}

void StationLive::UnitIdentified(const std::string& port, const UnitIdentity& unit) {
    std::lock_guard guard(Lock_);
    PortOf(port).Tile.Unit = unit;
    Publish(TileEvent(port));
}

void StationLive::UnitResult(const LiveResult& result) {
    std::lock_guard guard(Lock_);
    const std::size_t outcome = OutcomeIndex(result.Outcome);
    ++Totals_.at(outcome);
    ++ByPort_[result.Port].at(outcome);
    LiveHistogram& histogram = Durations_.at(outcome);
    // Buckets are cumulative: a job of 12 s counts in the seven buckets from 15 to 120, and one of
    // 130 s only in Count.
    for (std::size_t i = 0; i < kLiveDurationBuckets.size(); ++i) {
        if (result.Seconds <= kLiveDurationBuckets.at(i)) {
            ++histogram.Buckets.at(i);
        }
    }
    ++histogram.Count;
    histogram.Sum += result.Seconds;

    LiveTile& tile = PortOf(result.Port).Tile;
    tile.Busy = false;
    tile.Last = result;
    Results_.push_front(result);
    if (Results_.size() > kLiveResultsKept) {
        Results_.pop_back();
    }
    LiveEvent told = TileEvent(result.Port);
    told.Kind = LiveEventKind::Result;
    told.Record = result.Record;
    Publish(std::move(told));
    Publish(TileEvent(result.Port));
}

void StationLive::SetRun(LiveRun run) {
    std::lock_guard guard(Lock_);
    // Ended is final: a later call can't bring the station back to Running or Stopping.
    if (Run_ == run || Run_ == LiveRun::Ended) {
        return;
    }
    Run_ = run;
    LiveEvent told;
    told.Kind = LiveEventKind::Run;
    told.Run = run;
    Publish(std::move(told));
}

LiveSnapshot StationLive::Snapshot() const {
    LiveSnapshot snapshot;
    snapshot.Now = std::chrono::system_clock::now();
    // State and LastEvent are copied under the same lock, so a reader that goes on after LastEvent
    // neither loses nor repeats an event.
    std::lock_guard guard(Lock_);
    snapshot.Run = Run_;
    snapshot.Started = Started_;
    snapshot.Tiles.reserve(Ports_.size());
    for (const auto& [port, state] : Ports_) {
        snapshot.Tiles.push_back(state.Tile);
    }
    snapshot.Totals = Totals_;
    snapshot.ByPort = ByPort_;
    snapshot.Durations = Durations_;
    snapshot.Results = Results_;
    snapshot.LastEvent = LastEvent_;
    return snapshot;
}

std::uint64_t StationLive::LastEvent() const {
    std::lock_guard guard(Lock_);
    return LastEvent_;
}

std::optional<LiveTile> StationLive::Tile(const std::string& port) const {
    std::lock_guard guard(Lock_);
    const auto found = Ports_.find(port);
    if (found == Ports_.end()) {
        return std::nullopt;
    }
    return found->second.Tile;
}

LiveEvents StationLive::EventsAfter(std::uint64_t after, std::chrono::milliseconds timeout) const {
    // The wait releases Lock_, so the ports can go on publishing meanwhile.
    std::unique_lock guard(Lock_);
    (void)Changed_.wait_for(guard, timeout, [&] { return LastEvent_ > after; });
    LiveEvents events;
    events.Last = LastEvent_;
    if (LastEvent_ <= after) {
        return events;
    }
    const std::uint64_t oldest = Events_.empty() ? LastEvent_ + 1 : Events_.front().Number;
    // With events 89 to 600 kept, a reader at 88 gets all of them, while one at 87 has lost event
    // 88 and is told Missed.
    if (after + 1 < oldest) {
        events.Missed = true;
        return events;
    }
    for (const LiveEvent& event : Events_) {
        if (event.Number > after) {
            events.Events.push_back(event);
        }
    }
    return events;
}

} // namespace tarnwick::cli
