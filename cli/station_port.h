#pragma once

#include "cli/station.h"
#include "front/session/unit_session.h"
#include "platform/port_catalogue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::cli {

// How a port's loop ended.
enum class PortEnd {
    Running,   // it has not ended
    Ended,     // the station stops, its count is reached or --once is done
    Gone,      // its name no longer leads to the device its link opened
    NotOpened, // its link could not be opened
};

// One port of a station: its own unit session (link and worker), and a thread that runs the
// port's loop (wait for a unit, identify it, decide, upload, record, leave command, wait for
// the unit to go) until the station stops, its count is reached, --once is done or the port
// goes. A port that went is served again by a new StationPort, with a session of its own.
class StationPort {
public:
    // again: the port went before and is opened anew on the device its name leads to now.
    // busyBefore: the device that the previous try found held by another program; found busy
    // again, it is not told again.
    StationPort(std::string name, Station& station, bool again = false,
                std::optional<DeviceNode> busyBefore = std::nullopt);
    ~StationPort(); // waits for the loop to end
    StationPort(const StationPort&) = delete;
    StationPort& operator=(const StationPort&) = delete;

    void Start();
    bool Done() const { return End_.load() != PortEnd::Running; }
    PortEnd End() const { return End_.load(); }
    const std::string& Name() const { return Name_; }
    // The loop ended because the port went, or it was to serve the port again and could not
    // open it: the port waits to be served again.
    bool Away() const;
    // Away, and its name leads to a device to open now: any device after the port went; one
    // other than the device that could not be opened again, or that one once a while has
    // passed when another program held it.
    bool Back() const;
    // The device this port found held by another program when it opened it again.
    std::optional<DeviceNode> BusyNode() const;
    // The device the port's name leads to now.
    std::optional<DeviceNode> NodeNow() const;

private:
    PortEnd Run();
    bool OpenLink();
    // The port's name still leads to the device the link opened.
    bool PortPresent() const;
    // The port went: shown as gone, its link let go.
    PortEnd Went();
    // One unit's turn, from its identification to its record.
    void HandleUnit();
    // A step of the unit's turn failed: the report takes its texts, and the turn ends as
    // stopped when the station stops, otherwise as failed.
    void Failed(StationUnitReport& report, const UnitOutcome& failure);
    void Finish(StationUnitReport& report, StationOutcome outcome, int resultCode);
    // The leave command: the unit starts its firmware; the worker waits for the next.
    void Leave();

    std::string Name_;
    Station& Station_;
    bool Again_ = false;
    std::unique_ptr<UnitSession> Session_;
    // The key of the unit on the port, for its status while its jobs run (0 none).
    int HwKey_ = 0;
    // The device the link opened or tried to open; written before the loop ends.
    std::optional<DeviceNode> Node_;
    std::optional<DeviceNode> BusyBefore_;
    // Written before the loop ends: the device was busy, and when the try ended.
    bool Busy_ = false;
    std::chrono::steady_clock::time_point TriedAt_;
    std::atomic<PortEnd> End_{PortEnd::Running};
    std::thread Thread_;
};

} // namespace tarnwick::cli
