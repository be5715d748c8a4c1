#pragma once

#include "cli/station.h"
#include "front/job_session.h"
#include "link/czutchan.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tarnwick::cli {

// One port of a station: its own link and worker, and a thread that runs the port's loop
// (wait for a unit, identify it, decide, upload, record, leave command, wait for the unit
// to go) until the station stops, its count is reached, --once is done or the port goes.
class StationPort {
public:
    StationPort(std::string name, Station& station);
    ~StationPort(); // waits for the loop to end
    StationPort(const StationPort&) = delete;
    StationPort& operator=(const StationPort&) = delete;

    void Start();
    bool Done() const { return Done_.load(); }
    // The loop ended because the port went (its name no longer leads to the device opened).
    bool Gone() const { return Gone_.load(); }
    const std::string& Name() const { return Name_; }

private:
    void Run();
    bool OpenLink();
    // The port's name still leads to the device the link opened.
    bool PortPresent() const;
    // One unit's turn, from its identification to its record.
    void HandleUnit();
    // Follows the posted job to its end; false when the station stopped it or the unit
    // stopped answering.
    bool FollowJob(int hwKey, StationUnitReport& report);
    void Finish(StationUnitReport& report, StationOutcome outcome, int resultCode);
    // The leave command: the unit starts its firmware; the worker waits for the next.
    void Leave();

    std::string Name_;
    Station& Station_;
    std::unique_ptr<CZUTchan> Link_;
    std::unique_ptr<JobSession> Jobs_;
    std::atomic<bool> Done_{false};
    std::atomic<bool> Gone_{false};
    std::thread Thread_;
};

} // namespace tarnwick::cli
