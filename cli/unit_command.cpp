/*
 * Carries one command from opening the port to its written record and exit status. The session
 * does the work and returns outcomes, which are turned into exit statuses here, while callbacks
 * set up at construction show progress and print failures. Start comes first: it opens the port,
 * waits for a unit and identifies it, and the job or upload follows on that same session. Finish
 * closes the session and then writes the record; the destructor calls it too, for a command that
 * left early.
 */
#include "cli/unit_command.h"

#include "platform/app_paths.h"
#include "platform/console_interrupt.h"
#include "platform/file_access.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"

#include <iostream>

namespace tarnwick::cli {

void Complain(const std::string& text) {
    std::cerr << "tarnwick-cli: " << text << "\n";
}

// Blanks that do not touch a break are kept. For example, "Lost:\n  A\n  B\n" becomes "Lost: A B".
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        // A break with the blanks and breaks around it (the indented lists of a warning)
        // becomes one space.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n')) {
            ++i;
        }
        // A break that ends the text leaves no trailing space.
        if (i + 1 < text.size()) {
            line += ' ';
        }
    }
    return line;
}

// Without a default label, a compiler that warns about unhandled enumerators points out a new
// UnitEnd; until it is given a case, it counts as a failed job.
int ExitStatusOf(UnitEnd end) {
    switch (end) {
    case UnitEnd::Done:
        return ExitSuccess;
    case UnitEnd::NotAPort:
    case UnitEnd::TraceFailed:
    case UnitEnd::BadArguments:
        return ExitUsage;
    case UnitEnd::NoUnit:
    case UnitEnd::UnitLost:
        return ExitNoUnit;
    case UnitEnd::Refused:
        return ExitRefused;
    case UnitEnd::Stopped:
        return ExitStopped;
    case UnitEnd::PortMissing:
    case UnitEnd::NotOpened:
    case UnitEnd::WorkerNotStarted:
    case UnitEnd::PortGone:
    case UnitEnd::NotPosted:
    case UnitEnd::JobFailed:
        break;
    }
    return ExitJobFailed;
}

// The callbacks hold this, so the command must stay at its address for as long as the session may
// call them.
UnitWatch UnitCommand::Watch() {
    UnitWatch watch;
    watch.StopWanted = ConsoleInterrupted;
    watch.LostLimit = std::chrono::duration<double>(Options_.WaitSeconds);
    watch.ShowPhase = [this](const std::string& phase, int overall, int step) {
        // Created at the first phase shown, and again for a later job, since JobLeft drops it.
        if (!Display_) {
            Display_.emplace(std::cerr, StandardErrorIsTerminal());
        }
        Display_->Show(phase, overall, step);
    };
    watch.JobLeft = [this] { Display_.reset(); };
    watch.Failed = [this](const UnitOutcome& failure) { Tell(failure); };
    return watch;
}

// Watch() reads Options_ while Session_ is being built, so Options_ must stay declared before
// Session_.
UnitCommand::UnitCommand(UnitOptions options, std::string command)
    : Options_(std::move(options)),
      Session_(Options_.RecordsFile.empty() ? DefaultUnitRecordPath()
                                            : PathOfUtf8(Options_.RecordsFile),
               Watch()) {
    // Opened before the port, because OpenPort, SetFile and SetFirmware fill in this record.
    Session_.Jobs().OpenRecord(std::move(command), "");
}

UnitCommand::~UnitCommand() {
    Finish(ExitStopped);
}

void UnitCommand::Tell(const UnitOutcome& failure) const {
    const std::string& port = PortName_;
    switch (failure.End) {
    case UnitEnd::NotAPort:
        Complain("not a port: '" + port + "' (give COM<n> or a device path)");
        return;
    case UnitEnd::PortMissing:
        Complain(failure.Text + "; `tarnwick-cli ports` lists the ports present");
        return;
    case UnitEnd::PortGone:
        Complain(port + ": the port has gone");
        return;
    case UnitEnd::NoUnit:
        Complain("no unit answered on " + port + " within " +
                 std::to_string(static_cast<int>(Options_.WaitSeconds)) + " s");
        return;
    case UnitEnd::UnitLost:
        Complain("the unit on " + port + " stopped answering");
        return;
    case UnitEnd::Stopped:
        Complain("stopped: the link to the unit was ended cleanly");
        return;
    default:
        Complain(FailureLine(failure));
        return;
    }
}

// The first step that fails decides the status, and the steps after it are not tried.
int UnitCommand::Start() {
    if (int status = OpenPort(); status != ExitSuccess) {
        return status;
    }
    if (const UnitOutcome waited =
            Session_.WaitForUnit(std::chrono::duration<double>(Options_.WaitSeconds));
        !waited.Ok()) {
        return ExitStatusOf(waited.End);
    }
    return ExitStatusOf(Session_.Identify().End);
}

int UnitCommand::OpenPort() {
    UnitPortSetup setup;
    setup.Settings.Load(SettingsFilePath());
    setup.Name = Options_.Port;
    // The port given on the command line wins over the settings: ComPort 7 there gives COM7, and
    // no entry gives COM1.
    if (setup.Name.empty()) {
        setup.Name =
            "COM" + std::to_string(setup.Settings.ReadInteger(kSettingsSection, "ComPort", 1));
    }
    setup.SpeedBaud = Options_.SpeedBaud;
    setup.HearEveryPhase = true;
    if (!Options_.TraceFile.empty()) {
        setup.MakeTrace = [this](FrameTraceSink& sink) -> std::optional<std::string> {
            // Kept in a member because the sink goes on writing to the file after this callback
            // has returned.
            Trace_ = std::make_unique<FrameTraceFile>(PathOfUtf8(Options_.TraceFile));
            if (!Trace_->Ok()) {
                return "cannot write the trace file " + Options_.TraceFile;
            }
            sink = Trace_->Sink();
            return std::nullopt;
        };
    }
    // Set before Open, as Tell names the port in its messages.
    PortName_ = setup.Name;
    const UnitOutcome opened = Session_.Open(setup);
    // The record names the port as given once it is one and the command line could be used.
    if (opened.End != UnitEnd::NotAPort && opened.End != UnitEnd::TraceFailed) {
        Session_.Jobs().Record().Port = PortName_;
    }
    return ExitStatusOf(opened.End);
}

int UnitCommand::RunJob(const std::function<PostResult()>& request,
                        std::optional<std::filesystem::path> saveTo) {
    return ExitStatusOf(Session_.RunJob(request, std::move(saveTo)).End);
}

int UnitCommand::Upload(FirmwareFile firmware) {
    const UnitOutcome upload = Session_.Upload(std::move(firmware));
    if (upload.Ok()) {
        std::cerr << upload.Text << "\n";
    }
    // Called after a failed upload too; the status comes from the outcome of this look, not from
    // the upload's own.
    return ExitStatusOf(Session_.LookAfterUpload(upload, AfterUpload::LookDecides).End);
}

void UnitCommand::SetFile(const std::string& file) {
    Session_.Jobs().Record().File = file;
}

void UnitCommand::SetFirmware(const FirmwareFile& firmware) {
    Session_.Jobs().RecordFirmware(firmware);
}

int UnitCommand::Refuse(const std::string& text, const std::string& detail) {
    return ExitStatusOf(Session_.Refuse(text, detail).End);
}

int UnitCommand::TakeWaitedOutcome() {
    const UnitOutcome outcome = Session_.TakeJobOutcome();
    if (!outcome.Ok()) {
        Complain(FailureLine(outcome));
    }
    return ExitStatusOf(outcome.End);
}

int UnitCommand::UnitLost(const std::string& text) {
    return ExitStatusOf(Session_.Ended(UnitEnd::UnitLost, text).End);
}

// The reference may lead into the session's open record, so fetch it again after Finish rather
// than keeping it.
const UnitRecord& UnitCommand::Record() const {
    const JobSession& jobs = Session_.Jobs();
    return jobs.RecordOpen() ? jobs.Record() : Written_;
}

// Only the first call closes and records; a later one, such as the destructor's, hands back the
// status it was given.
int UnitCommand::Finish(int status) {
    if (Finished_) {
        return status;
    }
    Finished_ = true;
    if (Session_.Close() != StopResult::Stopped) {
        Complain(Session_.Link().State().ErrorText);
        // A close that fails turns success into a failed job, but an earlier failure keeps its own
        // status. Closing before the record is written lets the record carry this final status.
        status = status == ExitSuccess ? ExitJobFailed : status;
    }
    if (!Session_.PortOpened()) {
        return status;
    }
    // Copied before WriteRecord, so that Record() still has the result to return once the
    // session's record is no longer open.
    Written_ = Session_.Jobs().Record();
    Written_.ResultCode = status;
    // A record that cannot be written is told as a warning and leaves the status as it is.
    if (auto warning = Session_.Jobs().WriteRecord(status)) {
        Complain(*warning);
    }
    return status;
}

} // namespace tarnwick::cli
