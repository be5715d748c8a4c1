#include "cli/unit_session.h"

#include "cli/port_help.h"
#include "cli/progress_display.h"
#include "front/sha256.h"
#include "front/unit_record_head.h"
#include "link/scramble_key.h"
#include "platform/ini_file.h"
#include "platform/port_map.h"
#include "product/station_markers.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <variant>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

std::atomic<int> StopSignal{0};

extern "C" void OnStopSignal(int signal) {
    StopSignal.store(signal);
}

constexpr auto PollInterval = 20ms;

} // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequestedByUser() {
    return StopSignal.load() != 0;
}

void Complain(const std::string& text) {
    std::cerr << "tarnwick-cli: " << text << "\n";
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
      Started_(std::chrono::steady_clock::now()) {
    Record_.Time = std::chrono::system_clock::now();
    Record_.Command = std::move(command);
}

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
        Trace_ = std::make_unique<FrameTraceFile>(Options_.TraceFile);
        if (!Trace_->Ok()) {
            Complain("cannot write the trace file " + Options_.TraceFile);
            return ExitUsage;
        }
    }
    Record_.Port = name;
    std::error_code ec;
    if (port.Number != 0 && !std::filesystem::is_symlink(port.Path, ec)) {
        Complain("cannot open " + name + ": the port does not exist (no entry " + name +
                 " in the port map " + port.Path.parent_path().string() +
                 "); `tarnwick-cli ports` lists the ports present");
        return ExitJobFailed;
    }
    Link_->ScrambleKey = ScrambleKeyFromSettings(settings);
    // The station's non-verify marker skips the verify phase, as in the window.
    Link_->SkipVerify = NonVerifyMarkerPresent();
    if (Link_->OpenPort(name, CZUTchan::kOpenBaud) != 0) {
        Complain(PortOpenHelp(name, Link_->PortDevice, Link_->PortError));
        return ExitJobFailed;
    }
    Record_.Device = Link_->PortDevice.string();
    PortOpened_ = true;
    if (Trace_) {
        Link_->SetFrameTrace(Trace_->Sink());
    }
    if (Link_->StartWorker() != 0) {
        Complain("intrenal error #1");
        return ExitJobFailed;
    }
    return ExitSuccess;
}

int UnitSession::WaitForUnit() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(Options_.WaitSeconds);
    while (Link_->Connected == 0) {
        if (StopRequestedByUser()) {
            return Stopped();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SetOutcome(ExitNoUnit, "no unit answered", "");
            Complain("no unit answered on " + Record_.Port + " within " +
                     std::to_string(static_cast<int>(Options_.WaitSeconds)) + " s");
            return ExitNoUnit;
        }
        std::this_thread::sleep_for(5ms);
    }
    return ExitSuccess;
}

int UnitSession::Identify(bool keepJobOutcome) {
    const UnitRecord before = Record_;
    const LinkJobOutcome outcome = Outcome_;
    const int status = RunJob([this] { return Link_->RequestReadHead(); });
    if (keepJobOutcome) {
        Record_.JobResult = before.JobResult;
        Record_.ErrorText = before.ErrorText;
        Record_.ErrorDetail = before.ErrorDetail;
        Outcome_ = outcome;
    }
    if (status != ExitSuccess) {
        return status;
    }
    IdentifiedHead_ = Link_->Head;
    const DeviceHead& head = IdentifiedHead_;
    Record_.Unit = UnitIdentityOf(head);
    if (!Identified_) {
        Record_.Before = UnitFirmwareStateOf(head);
    }
    Record_.After = UnitFirmwareStateOf(head);
    Identified_ = true;
    return ExitSuccess;
}

int UnitSession::RunJob(const std::function<int()>& request) {
    const int posted = request();
    if (posted == RequestBadArguments) {
        Complain("the range does not fit the link's EEPROM buffer");
        return ExitUsage;
    }
    if (posted != RequestPosted) {
        Complain("the job could not be posted (" + std::to_string(posted) + ")");
        return ExitJobFailed;
    }
    return FollowJob();
}

int UnitSession::FollowJob() {
    ProgressDisplay display(std::cerr, ::isatty(STDERR_FILENO) != 0);
    std::optional<std::chrono::steady_clock::time_point> lostSince;
    while (Link_->JobPending != 0) {
        if (StopRequestedByUser()) {
            display.Finish();
            return Stopped();
        }
        const auto now = std::chrono::steady_clock::now();
        if (Link_->Connected == 0) {
            if (!lostSince) {
                lostSince = now;
            } else if (now - *lostSince > std::chrono::duration<double>(Options_.WaitSeconds)) {
                display.Finish();
                SetOutcome(ExitNoUnit, "the unit stopped answering", "");
                Complain("the unit on " + Record_.Port + " stopped answering");
                return ExitNoUnit;
            }
        } else {
            lostSince.reset();
        }
        int overall = 0;
        int step = 0;
        Link_->GetProgress(overall, step);
        // Until the worker takes the job, PhaseText still names the job before.
        const char* phase = Link_->JobPhase != 0 ? Link_->PhaseText.load() : nullptr;
        if (phase != nullptr && *phase != '\0') {
            display.Show(phase, overall, step);
        }
        (void)Link_->WaitForJobEnd(PollInterval);
    }
    display.Finish();
    TakeOutcome();
    if (Outcome_.Result == JobResultSuccess) {
        return ExitSuccess;
    }
    Complain(JobFailureText(Outcome_));
    return ExitJobFailed;
}

int UnitSession::Stopped() {
    SetOutcome(ExitStopped, "stopped by the operator", "");
    Complain("stopped: the link to the unit was ended cleanly");
    return ExitStopped;
}

const LinkJobOutcome& UnitSession::TakeOutcome() {
    Outcome_ = Link_->TakeJobOutcome();
    Record_.JobResult = Outcome_.Result;
    Record_.ErrorText = Outcome_.ErrorText;
    Record_.ErrorDetail = Outcome_.ErrorDetail;
    return Outcome_;
}

void UnitSession::SetFile(const std::string& file) {
    Record_.File = file;
}

void UnitSession::SetOutcome(int resultCode, const std::string& errorText,
                             const std::string& detail) {
    Record_.ResultCode = resultCode;
    Record_.ErrorText = errorText;
    Record_.ErrorDetail = detail;
}

int UnitSession::Finish(int status) {
    if (Finished_) {
        return status;
    }
    Finished_ = true;
    if (Link_->ClosePort() != 0) {
        Complain(Link_->ErrorText.Get());
        status = status == ExitSuccess ? ExitJobFailed : status;
    }
    if (!PortOpened_) {
        return status;
    }
    Record_.ResultCode = status;
    Record_.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Started_);
    if (!Record_.File.empty()) {
        const auto digest = Sha256OfFile(Record_.File);
        if (const auto* hex = std::get_if<std::string>(&digest)) {
            Record_.FileSha256 = *hex;
        }
    }
    UnitRecordFile records(Options_.RecordsFile.empty()
                               ? DefaultUnitRecordPath()
                               : std::filesystem::path(Options_.RecordsFile));
    if (auto warning = records.Append(Record_)) {
        Complain(*warning);
    }
    return status;
}

} // namespace tarnwick::cli
