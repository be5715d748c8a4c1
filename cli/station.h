#pragma once

#include "cli/station_firmware.h"
#include "cli/station_heartbeat.h"
#include "cli/station_live.h"
#include "cli/station_messages.h"
#include "cli/station_trace.h"
#include "link/device_head.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick::cli {

struct StationOptions {
    std::vector<std::string> Ports;
    bool AllPorts = false;
    std::string Firmware;
    std::string Directory;
    int Count = 0; // 0: no limit
    bool Once = false;
    bool Json = false;
    double WaitSeconds = 30;
    std::string RecordsFile; // empty = records.jsonl in the state folder
    // --speed: the rate the head read switches units to; 0 = the settings' "SpeedCode".
    int Speed = 0;
    // --trace: every frame of each port in a file of its own (PortTracePath); empty = none.
    std::string TraceFile;
    // --listen [ADDR:]PORT: the web page, its API and the metrics; empty = the settings'
    // "Listen" in section "STATION", and none when that is empty too.
    std::string Listen;
};

// How a unit's turn on a port ended.
enum class StationOutcome { Programmed, UpToDate, Refused, Failed, Stopped };

const char* StationOutcomeName(StationOutcome outcome);

// One unit's turn on a port, as the summary, the plain line and the JSON object tell it.
struct StationUnitReport {
    std::string Port;
    std::string Device;
    std::optional<DeviceHead> Head; // none when the unit could not be identified
    std::string Decision;           // "upload", "up to date", "no firmware", "refused"
    std::string File;
    StationOutcome Outcome = StationOutcome::Failed;
    int ResultCode = 0;
    int JobResult = -1;
    std::string Text; // what the decision or the job said
    std::string ErrorDetail;
    std::chrono::system_clock::time_point Started;
    std::chrono::system_clock::time_point Ended;
    // The unit's serial number as its record has it, and the line the records file got.
    std::string SerialNumber;
    std::string RecordLine;
};

// Where a station shows what it does.
struct StationDisplay {
    // stderr is a terminal: one status line per port and a total, redrawn in place.
    bool StatusLines = false;
    // One plain line per unit on stdout (stdout is no terminal and --json is not given).
    bool PlainLines = true;
    // The terminal's width now; a status line is cut to it, since a line that wraps
    // would throw the redraw off by a row.
    std::function<int()> Columns;
    // --listen: the live state the web side serves; none without it.
    std::shared_ptr<StationLive> Live;
    // The totals after each unit ("3 programmed, 0 up to date, 0 refused, 1 failed"), for the
    // service manager's status; none when nobody asks. Called under the station's lock.
    std::function<void(const std::string& totals)> Totals;
};

// What every port of a station shares: the firmware source, the limits, the stop request,
// the counts and what is shown. All of it may be used from any port's thread.
class Station {
public:
    Station(StationOptions options, StationFirmware firmware, std::ostream& out,
            const StationMessages& messages, StationDisplay display, HeartbeatBoard& heartbeats);

    const StationOptions& Options() const { return Options_; }
    // --wait: how long a port waits for a unit, for a unit that stopped answering, and for
    // another port's firmware search.
    std::chrono::milliseconds WaitLimit() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(Options_.WaitSeconds));
    }
    StationFirmware& Firmware() { return Firmware_; }
    StationTraces& Traces() { return Traces_; }
    // A port's loop is watched there while it runs; its status, shown at every look it
    // takes, is its heartbeat.
    HeartbeatBoard& Heartbeats() { return Heartbeats_; }

    // Ctrl-C or SIGTERM: no new job starts and running ones are stopped.
    void RequestStop() {
        Stopping_.store(true);
        StopSource_.request_stop();
        if (Display_.Live) {
            Display_.Live->SetRun(LiveRun::Stopping);
        }
    }
    const std::atomic<bool>& Stopping() const { return Stopping_; }
    // The same stop for waits that a stop ends at once (another port's firmware search).
    std::stop_token StopToken() const { return StopSource_.get_token(); }
    // A port may start on a unit: false once stopping or once --count units are handled or
    // being handled. A true answer takes one of the count.
    bool ClaimUnit();
    // Every unit --count allows has been claimed.
    bool CountReached() const;

    // A port's status line: its unit's key (0 none), phase and progress (per mille, -1 none).
    void ShowStatus(const std::string& port, int hwKey, const std::string& phase, int progress);
    // The port's link is open, on device; a unit's turn on port started; its unit is known.
    // Only the live state shows them.
    void PortOpened(const std::string& port, const std::string& device);
    void UnitStarted(const std::string& port, std::chrono::system_clock::time_point started);
    void UnitIdentified(const std::string& port, const UnitIdentity& unit);
    // The port's device went: the message, and the live state shows the port as gone until
    // it is opened again.
    void PortGone(const std::string& port);
    // A message about a port (opened, failed, gone), shown once on stderr.
    void PortMessage(const std::string& port, const std::string& text, bool failure);
    void Report(const StationUnitReport& report);
    // The totals: programmed, up to date, refused, failed.
    std::string TotalsText() const;
    // The summary line: programmed, up to date, refused, failed, per port and in total.
    void PrintSummary();
    void ForgetPort(const std::string& port);

    // 0 when every handled unit was programmed or up to date (and no port failed), 1 otherwise.
    int ExitStatus() const;

private:
    struct Counts {
        int Programmed = 0;
        int UpToDate = 0;
        int Refused = 0;
        int Failed = 0;
    };
    struct PortLine {
        std::string Text;
        std::string LastResult;
    };
    void Redraw();
    void DrawLine(std::string text);
    static std::string CountsText(const Counts& counts);

    StationOptions Options_;
    StationFirmware Firmware_;
    StationTraces Traces_;
    std::ostream& Out_;
    const StationMessages& Messages_;
    StationDisplay Display_;
    HeartbeatBoard& Heartbeats_;
    std::atomic<bool> Stopping_{false};
    std::stop_source StopSource_;
    mutable std::mutex Lock_;
    int Claimed_ = 0;
    bool PortFailed_ = false;
    std::map<std::string, Counts> PerPort_;
    Counts Total_;
    std::map<std::string, PortLine> Lines_;
    int DrawnLines_ = 0;
};

} // namespace tarnwick::cli
