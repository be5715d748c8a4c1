#pragma once

#include "front/firmware/signature_trust.h"
#include "front/session/frame_trace_file.h"
#include "front/session/unit_record.h"
#include "front/session/unit_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "cli/progress_display.h"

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

// The exit status of a unit command that ended so.
int ExitStatusOf(UnitEnd end);

// One run of a unit command over a unit session: what the terminal shows of it (progress on
// stderr, each failure as one line) and the exit statuses. At the end the worker is stopped
// (the leave command, the port's settings put back), the port closed and the command's record
// written. Every step returns an exit status (ExitSuccess to go on).
class UnitCommand {
public:
    UnitCommand(UnitOptions options, std::string command);
    ~UnitCommand();
    UnitCommand(const UnitCommand&) = delete;
    UnitCommand& operator=(const UnitCommand&) = delete;

    // Port, trace and worker, then the unit's first answer and its identification.
    int Start();
    // Posts a job with request (a CZUTchan request operation) and follows it to its end; a
    // download's bytes are written to saveTo.
    int RunJob(const std::function<PostResult()>& request,
               std::optional<std::filesystem::path> saveTo = std::nullopt);
    // Uploads firmware and identifies the unit again to show what it holds now; a failed
    // upload is looked at too, when the unit still answers.
    int Upload(FirmwareFile firmware);

    CZUTchan& Link() { return Session_.Link(); }
    // The head as the last identification read it.
    const DeviceHead& Head() const { return Session_.Head(); }

    // For the record: the file the command uses.
    void SetFile(const std::string& file);
    // The firmware an upload programs, as it was read: its name and digest.
    void SetFirmware(const FirmwareFile& firmware);
    // A decision refused the job (the command has told why): the record says so.
    int Refuse(const std::string& text, const std::string& detail);
    // The end of a job that a waiting request followed itself: taken, and told when it failed.
    int TakeWaitedOutcome();
    // The unit went while a waiting request waited (text told by the command).
    int UnitLost(const std::string& text);
    // Stops the worker, closes the port, writes the record; returns status unchanged.
    int Finish(int status);

    // The command's record: open until Finish writes it.
    const UnitRecord& Record() const;
    bool Identified() const { return Session_.Identified(); }

private:
    // What the session tells this command: stops, progress, failures.
    UnitWatch Watch();
    int OpenPort();
    // A failure of the session as one line on stderr.
    void Tell(const UnitOutcome& failure) const;

    UnitOptions Options_;
    // Before Session_: the link writes into it until the session has closed the port.
    std::unique_ptr<FrameTraceFile> Trace_;
    // The running job's progress; one display per job.
    std::optional<ProgressDisplay> Display_;
    UnitSession Session_;
    std::string PortName_;
    UnitRecord Written_;
    bool Finished_ = false;
};

// Prints a one-line message on stderr, prefixed with the program's name.
void Complain(const std::string& text);
// A text of the window on one terminal line: each line break, with the blanks around
// it, becomes one space.
std::string OneLine(const std::string& text);

} // namespace tarnwick::cli
