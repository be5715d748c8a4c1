#include "cli/unit_session.h"

#include "cli/link_settings.h"
#include "cli/port_help.h"
#include "cli/progress_display.h"
#include "cli/unit_port.h"
#include "front/session/end_texts.h"
#include "front/session/job_follower.h"
#include "platform/app_paths.h"
#include "platform/console_interrupt.h"
#include "platform/file_access.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/port_catalogue.h"

#include <iostream>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto PollInterval = 20ms;

} // namespace

void Complain(const std::string& text) {
    std::cerr << "tarnwick-cli: " << text << "\n";
}

// The lines "Files:", "  a" and "  b", each ended by a break, become "Files: a b": the break and
// the blanks around it shrink to one space, and the last break adds none. Blanks away from a break
// stay as they are.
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
        if (i + 1 < text.size()) {
            line += ' ';
        }
    }
    return line;
}

std::string JobFailureText(const LinkJobOutcome& outcome) {
    std::string text =
        outcome.ErrorText.empty() ? "the connection to the unit was lost" : outcome.ErrorText;
    if (!outcome.ErrorDetail.empty()) {
        text += " [" + outcome.ErrorDetail + "]";
    }
    return text;
}

UnitSession::UnitSession(UnitOptions options, std::string command)
    : Options_(std::move(options)), Link_(std::make_unique<CZUTchan>()),
      Jobs_(*Link_, Options_.RecordsFile.empty() ? DefaultUnitRecordPath()
                                                 : PathOfUtf8(Options_.RecordsFile)) {
    Jobs_.OpenRecord(std::move(command), "");
}

// Covers a session left early; after an earlier Finish this does nothing.
UnitSession::~UnitSession() {
    Finish(ExitStopped);
}

int UnitSession::Start() {
    if (int status = OpenPort(); status != ExitSuccess) {
        return status;
    }
    if (int status = WaitForUnit(); status != ExitSuccess) {
        return status;
    }
    return Identify();
}

int UnitSession::OpenPort() {
    IniFile settings;
    settings.Load(SettingsFilePath());
    std::string name = Options_.Port;
    if (name.empty()) {
        name = "COM" + std::to_string(settings.ReadInteger(kSettingsSection, "ComPort", 1));
    }
    const ResolvedPort port = ResolvePortName(name);
    if (port.Path.empty()) {
        Complain("not a port: '" + name + "' (give COM<n> or a device path)");
        return ExitUsage;
    }
    if (!Options_.TraceFile.empty()) {
        Trace_ = std::make_unique<FrameTraceFile>(PathOfUtf8(Options_.TraceFile));
        if (!Trace_->Ok()) {
            Complain("cannot write the trace file " + Options_.TraceFile);
            return ExitUsage;
        }
    }
    Jobs_.Record().Port = name;
    if (PortMissing(port)) {
        Complain(MissingPortText(name, port.Path) +
                 "; `tarnwick-cli ports` lists the ports present");
        return ExitJobFailed;
    }
    UnitLinkSetup setup{.Settings = std::move(settings),
                        .SpeedBaud = Options_.SpeedBaud,
                        .Trace = Trace_ ? Trace_->Sink() : FrameTraceSink{},
                        .PhaseTrace = Phases_.Sink()};
    const UnitLinkStart start = StartUnitLink(*Link_, name, std::move(setup));
    if (start.Opened) {
        Jobs_.Record().Device = Link_->Port().PortDevice.string();
        PortOpened_ = true;
    }
    if (!start.Failure.empty()) {
        Complain(start.Failure);
        return ExitJobFailed;
    }
    return ExitSuccess;
}

int UnitSession::WaitForUnit() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(Options_.WaitSeconds);
    // The link wakes the wait when it connects; the bound only looks at an interrupt again.
    constexpr auto kInterruptLook = 50ms;
    while (!Link_->WaitForConnection(kInterruptLook)) {
        if (ConsoleInterrupted()) {
            return Stopped();
        }
        if (Link_->State().PortGone) {
            SetOutcome(ExitJobFailed, "the port has gone", "");
            Complain(Record().Port + ": the port has gone");
            return ExitJobFailed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SetOutcome(ExitNoUnit, "no unit answered", "");
            Complain("no unit answered on " + Record().Port + " within " +
                     std::to_string(static_cast<int>(Options_.WaitSeconds)) + " s");
            return ExitNoUnit;
        }
    }
    return ExitSuccess;
}

int UnitSession::Identify(bool keepJobOutcome) {
    // A read that follows another job would leave its own result and error in the record; with
    // keepJobOutcome the earlier ones are put back, also when the read fails.
    const UnitRecord before = Jobs_.Record();
    const int status = RunJob([this] { return Link_->RequestReadHead(); });
    if (keepJobOutcome) {
        Jobs_.Record().JobResult = before.JobResult;
        Jobs_.Record().ErrorText = before.ErrorText;
        Jobs_.Record().ErrorDetail = before.ErrorDetail;
    }
    if (status != ExitSuccess) {
        return status;
    }
    IdentifiedHead_ = Link_->Head();
    Jobs_.RecordIdentity(IdentifiedHead_);
    Identified_ = true;
    return ExitSuccess;
}

int UnitSession::RunJob(const std::function<PostResult()>& request,
                        std::optional<std::filesystem::path> saveTo) {
    (void)Phases_.Take(); // what earlier jobs showed is not this job's
    const PostResult posted = Jobs_.Post(request, std::move(saveTo));
    if (posted == PostResult::BadArguments) {
        Complain("the range does not fit the link's EEPROM buffer");
        return ExitUsage;
    }
    if (posted != PostResult::Posted) {
        Complain(std::string("the job could not be posted: ") + NotPostedText(posted));
        return ExitJobFailed;
    }
    return FollowJob();
}

int UnitSession::FollowJob() {
    ProgressDisplay display(std::cerr, StandardErrorIsTerminal());
    FollowRules rules;
    rules.StopWanted = ConsoleInterrupted;
    rules.LostLimit = std::chrono::duration<double>(Options_.WaitSeconds);
    rules.ShowPhase = [&display](const std::string& phase, int overall, int step) {
        display.Show(phase, overall, step);
    };
    rules.Phases = &Phases_;
    rules.LookInterval = PollInterval;
    const FollowEnd end = tarnwick::FollowJob(Jobs_, rules);
    display.Finish();
    if (end == FollowEnd::Stopped) {
        return Stopped();
    }
    if (end == FollowEnd::UnitLost) {
        SetOutcome(ExitNoUnit, "the unit stopped answering", "");
        Complain("the unit on " + Record().Port + " stopped answering");
        return ExitNoUnit;
    }
    const LinkJobOutcome& outcome = TakeOutcome();
    if (outcome.Succeeded()) {
        return ExitSuccess;
    }
    Complain(JobFailureText(outcome));
    return ExitJobFailed;
}

int UnitSession::Stopped() {
    SetOutcome(ExitStopped, "stopped by the operator", "");
    Complain("stopped: the link to the unit was ended cleanly");
    return ExitStopped;
}

const LinkJobOutcome& UnitSession::TakeOutcome() {
    return Jobs_.TakeOutcome();
}

void UnitSession::SetFile(const std::string& file) {
    Jobs_.Record().File = file;
}

void UnitSession::SetFirmware(const FirmwareFile& firmware) {
    Jobs_.RecordFirmware(firmware);
}

void UnitSession::SetOutcome(int resultCode, const std::string& errorText,
                             const std::string& detail) {
    Jobs_.Record().ResultCode = resultCode;
    Jobs_.Record().ErrorText = errorText;
    Jobs_.Record().ErrorDetail = detail;
}

int UnitSession::Finish(int status) {
    if (Finished_) {
        return status;
    }
    Finished_ = true;
    if (Link_->ClosePort() != StopResult::Stopped) {
        Complain(Link_->State().ErrorText);
        status = status == ExitSuccess ? ExitJobFailed : status;
    }
    if (!PortOpened_) {
        return status;
    }
    Written_ = Jobs_.Record();
    Written_.ResultCode = status;
    if (auto warning = Jobs_.WriteRecord(status)) {
        Complain(*warning);
    }
    return status;
}

} // namespace tarnwick::cli
