#pragma once

#include "front/session/job_follower.h"
#include "front/session/job_session.h"
#include "front/session/phase_log.h"
#include "link/czutchan.h"
#include "platform/ini_file.h"
#include "platform/port_catalogue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

// How a step of a unit's session ended.
enum class UnitEnd {
    Done,
    NotAPort,         // the name is neither COM<n> nor a device path
    PortMissing,      // a COM name the port catalogue does not hold
    TraceFailed,      // the trace's file cannot be written
    NotOpened,        // the port could not be opened
    WorkerNotStarted, // the port is open, its worker did not start
    PortGone,         // the port's device vanished while the session waited for a unit
    NoUnit,           // no unit answered in time
    UnitLost,         // the unit stopped answering while a job was pending
    Stopped,          // the operator stopped
    BadArguments,     // the link refused the job's arguments (an EEPROM range)
    NotPosted,        // the link took no job
    JobFailed,        // the job ended with a failure
    Refused,          // a decision before the job refused it, or a question was answered No
};

// A step's end, with what it says: for a failure the text and detail the records, the JSON
// and the screens take; for an upload that went well the text it ends with.
struct UnitOutcome {
    UnitEnd End = UnitEnd::Done;
    std::string Text;
    std::string Detail;
    // The number of the job that ended (JobResultNumber); none when no job ended.
    std::optional<int> JobResult;

    bool Ok() const { return End == UnitEnd::Done; }
};

// What a session opens: the port as a user names it, and what its link takes.
struct UnitPortSetup {
    std::string Name;        // "COM3", "3" or a device path
    IniFile Settings;        // the settings file as read
    long long SpeedBaud = 0; // a rate given for this run; 0 for the settings' speed code
    // Told the port as the name resolves now, before it is checked and opened (optional).
    std::function<void(const ResolvedPort& port)> Resolved;
    // Makes the trace once the port is known to be there (optional): sets the sink, or
    // returns why the trace's file cannot be written.
    std::function<std::optional<std::string>(FrameTraceSink& sink)> MakeTrace;
    // Every phase text a job shows reaches ShowPhase, also those shown and left between two
    // looks (the terminal's progress lines).
    bool HearEveryPhase = false;
};

// What a front end gives the session for following jobs and waiting for a unit.
struct UnitWatch {
    // True when the operator wants to stop.
    std::function<bool()> StopWanted;
    // How long the unit may be away while a job is pending.
    std::chrono::duration<double> LostLimit{30};
    // False when the port itself has gone (optional): a job's wait for the unit ends at once.
    std::function<bool()> PortPresent;
    // Each phase a followed job shows, with its figures (per mille).
    std::function<void(const std::string& phase, int overall, int step)> ShowPhase;
    // Called once a followed job is left, whichever way.
    std::function<void()> JobLeft;
    // Each failure of the session's own steps as it happens (optional); a refusal, and an end
    // a front end gives, it shows itself.
    std::function<void(const UnitOutcome& failure)> Failed;
    // A front end that serves unit after unit on the port: a job that following left (the
    // operator stopped, the unit stopped answering) is cut at once, the worker stopped (an
    // upload leaves the boot sign cleared, the unit gets the leave command) and, after a lost
    // unit on a port still present, started again for the next. Otherwise the job is left to
    // the port's close that ends the session.
    bool ServeOn = false;
};

// What an identification after an upload decides.
enum class AfterUpload {
    // What the unit holds is the result: it is looked at after a failed upload too (the
    // record keeps the upload's result then), and a failed look fails the session.
    LookDecides,
    // The upload is the result: only a successful one is looked at, and the record keeps its
    // success whatever the look found.
    UploadDecides,
};

// One unit served through its own link: the port opened and the link configured, the wait
// for the unit, its identification, jobs posted and followed (FollowJob) with their outcome,
// the identification again after an upload, and the per-unit record. Both the terminal's unit
// commands and each port of a station run a unit through it; they only decide what to ask and
// show what it tells.
class UnitSession {
public:
    UnitSession(std::filesystem::path recordsFile, UnitWatch watch);
    // Stops the worker and closes the port.
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // The port resolved and present, the trace made, the link configured from the settings
    // (scramble key, speed code, the station's non-verify marker, the reference bootloader
    // images beside the program), the port opened and the worker started.
    UnitOutcome Open(const UnitPortSetup& setup);
    // The port is open (also when its worker then failed).
    bool PortOpened() const { return PortOpened_; }

    // Waits up to limit for the unit's first answer; woken by the connection.
    UnitOutcome WaitForUnit(std::chrono::duration<double> limit);
    // Identifies the unit. With keepJobOutcome the record keeps the result and texts of the
    // job before.
    UnitOutcome Identify(bool keepJobOutcome = false);
    // Posts a job with request (a CZUTchan request operation) and follows it to its end; a
    // download's bytes are written to saveTo.
    UnitOutcome RunJob(const std::function<PostResult()>& request,
                       std::optional<std::filesystem::path> saveTo = std::nullopt);
    // The upload of firmware as read; done, its text says whether the unit is locked.
    UnitOutcome Upload(FirmwareFile firmware);
    // The identification that follows an upload, and the unit's end decided by policy.
    UnitOutcome LookAfterUpload(const UnitOutcome& upload, AfterUpload policy);
    // A decision refused the job: the record says so.
    UnitOutcome Refuse(const std::string& text, const std::string& detail);
    // An end that came from no job (a unit that went while a waiting request waited): the
    // record says so.
    UnitOutcome Ended(UnitEnd end, const std::string& text);
    // The outcome of a job that a waiting request followed itself.
    UnitOutcome TakeJobOutcome();

    CZUTchan& Link() { return *Link_; }
    const CZUTchan& Link() const { return *Link_; }
    JobSession& Jobs() { return Jobs_; }
    const JobSession& Jobs() const { return Jobs_; }
    // The head as the last identification read it. The link's own head loses its state
    // values when the worker stops, so what is shown at the end uses this copy.
    const DeviceHead& Head() const { return Head_; }
    bool Identified() const { return Identified_; }
    // Forgets the identification: the next unit on the port is another one.
    void NextUnit() { Identified_ = false; }

    // Stops the worker (the leave command, the port's settings put back) and closes the port.
    StopResult Close() { return Link_->ClosePort(); }

private:
    UnitOutcome FollowJob();
    // A failure of the session's own: told to Watch_.Failed; with record, the open record
    // takes its texts.
    UnitOutcome Fail(UnitOutcome failure, bool record);
    // The open record takes the outcome's texts.
    UnitOutcome Recorded(UnitOutcome outcome);

    UnitWatch Watch_;
    bool HearEveryPhase_ = false;
    // Before Link_: the link's worker pushes into it until the link is gone.
    PhaseLog Phases_;
    std::unique_ptr<CZUTchan> Link_;
    JobSession Jobs_;
    DeviceHead Head_;
    bool PortOpened_ = false;
    bool Identified_ = false;
};

// A failure as one line of text: its text, then its detail in brackets.
std::string FailureLine(const UnitOutcome& outcome);

} // namespace tarnwick
