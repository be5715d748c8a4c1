#pragma once

#include "front/firmware/signature_trust.h"
#include "front/session/frame_trace_file.h"
#include "front/session/job_session.h"
#include "front/session/phase_log.h"
#include "front/session/unit_record.h"
#include "link/czutchan.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/exit_status.h"

namespace tarnwick::cli {

// Options every unit command shares; they may stand before or after the command.
struct UnitOptions {
    std::string Port;        // "COM3", "3" or a device path; empty = the settings' "ComPort"
    double WaitSeconds = 30; // how long a unit may take to answer
    std::string RecordsFile; // empty = records.jsonl in the state folder
    std::string TraceFile;   // empty = no trace
    bool Json = false;       // the result also as one JSON object on stdout
    int SpeedBaud = 0;       // a rate of the speed-code table; 0 = the settings' "SpeedCode"
    // --trusted-key, --require-signature: over the settings' section "SIGNATURES".
    SignatureOptions Signatures;
};

// One run of a unit command: opens the port, starts the worker, waits for the unit,
// identifies it, runs jobs through the job session with progress on stderr, and at the end
// stops the worker (the leave command, the port's settings put back), closes the port and
// writes the command's record. Every step returns an exit status (ExitSuccess to go on).
class UnitSession {
public:
    UnitSession(UnitOptions options, std::string command);
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // Port, trace and worker, then the unit's first answer and its identification.
    int Start();
    // Identifies the unit (again after an upload, to show what it holds now). With
    // keepJobOutcome the record keeps the result and texts of the job before.
    int Identify(bool keepJobOutcome = false);
    // Posts a job with request (a CZUTchan request operation) and follows it to its end; a
    // download's bytes are written to saveTo.
    int RunJob(const std::function<PostResult()>& request,
               std::optional<std::filesystem::path> saveTo = std::nullopt);

    CZUTchan& Link() { return *Link_; }
    // The head as the last identification read it. The link's own head loses its state
    // values when the worker stops, so texts and JSON printed at the end use this copy.
    const DeviceHead& Head() const { return IdentifiedHead_; }

    // For the record: the file the command uses, and a refusal or other outcome that
    // did not come from a job.
    void SetFile(const std::string& file);
    // The firmware an upload programs, as it was read: its name and digest.
    void SetFirmware(const FirmwareFile& firmware);
    void SetOutcome(int resultCode, const std::string& errorText, const std::string& detail);
    // Takes the outcome of a job that a waiting request followed itself.
    const LinkJobOutcome& TakeOutcome();
    // Stops the worker, closes the port, writes the record; returns status unchanged.
    int Finish(int status);

    // The command's record: open until Finish writes it.
    const UnitRecord& Record() const { return Jobs_.RecordOpen() ? Jobs_.Record() : Written_; }
    bool Identified() const { return Identified_; }

private:
    int OpenPort();
    int WaitForUnit();
    int FollowJob();
    int Stopped();

    UnitOptions Options_;
    // Before Link_: the link's worker pushes into it until the link is gone.
    PhaseLog Phases_;
    std::unique_ptr<CZUTchan> Link_;
    std::unique_ptr<FrameTraceFile> Trace_;
    JobSession Jobs_;
    UnitRecord Written_;
    DeviceHead IdentifiedHead_;
    bool PortOpened_ = false;
    bool Identified_ = false;
    bool Finished_ = false;
};

// Prints a one-line message on stderr, prefixed with the program's name.
void Complain(const std::string& text);
// A text of the window on one terminal line: each line break, with the blanks around
// it, becomes one space.
std::string OneLine(const std::string& text);
// A failed job as the terminal reports it: ErrorText, then ErrorDetail in brackets.
std::string JobFailureText(const LinkJobOutcome& outcome);

} // namespace tarnwick::cli
