#include "cli/station_port.h"

#include "cli/exit_status.h"
#include "cli/port_help.h"
#include "cli/unit_port.h"
#include "front/decide/upload_decision.h"
#include "front/session/end_texts.h"
#include "front/session/job_follower.h"
#include "link/device_head_values.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/port_catalogue.h"

#include <chrono>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto PollInterval = 20ms;
// A unit counts as gone once no unit has answered for this long. The worker polls a silent
// line about once a second, so a unit still in its bootloader answers well within it.
constexpr auto GoneAfter = 3s;
// A device that came back held by another program (a terminal left open on it, its previous
// user still closing it) is tried again this often, until that program lets it go.
constexpr auto BusyRetryInterval = 1s;

// The job's own end, as the detail of a unit whose port went: its error text, or what stopping
// the worker left.
std::string JobEndText(const LinkJobOutcome& outcome, const std::string& otherwise) {
    if (!outcome.ErrorText.empty()) {
        return outcome.ErrorText;
    }
    return outcome.ErrorDetail.empty() ? otherwise : outcome.ErrorDetail;
}

} // namespace

StationPort::StationPort(std::string name, Station& station, bool again,
                         std::optional<DeviceNode> busyBefore)
    : Name_(std::move(name)), Station_(station), Again_(again), Link_(std::make_unique<CZUTchan>()),
      BusyBefore_(busyBefore) {}

StationPort::~StationPort() {
    if (Thread_.joinable()) {
        Thread_.join();
    }
}

void StationPort::Start() {
    Thread_ = std::thread([this] {
        const HeartbeatBoard::Watch watch(Station_.Heartbeats(), Name_);
        End_.store(Run());
    });
}

std::optional<DeviceNode> StationPort::NodeNow() const {
    return CurrentDeviceNode(ResolvePortName(Name_));
}

bool StationPort::Away() const {
    const PortEnd end = End_.load();
    return end == PortEnd::Gone || (Again_ && end == PortEnd::NotOpened);
}

bool StationPort::Back() const {
    if (!Away()) {
        return false;
    }
    const std::optional<DeviceNode> now = NodeNow();
    if (!now) {
        return false;
    }
    if (End_.load() == PortEnd::Gone || now != Node_) {
        return true;
    }
    return Busy_ && std::chrono::steady_clock::now() - TriedAt_ >= BusyRetryInterval;
}

std::optional<DeviceNode> StationPort::BusyNode() const {
    if (!Away() || !Busy_) {
        return std::nullopt;
    }
    return Node_;
}

bool StationPort::PortPresent() const {
    // Another device behind the name (an adapter plugged in again, also under the device name
    // it had) is not this port: the link's descriptor still leads to the one that went.
    return Node_ && NodeNow() == Node_;
}

PortEnd StationPort::Went() {
    Station_.PortGone(Name_);
    if (Link_->ClosePort() != StopResult::Stopped) {
        Station_.PortMessage(Name_, Link_->State().ErrorText, true);
    }
    Station_.ShowStatus(Name_, 0, "gone", -1);
    return PortEnd::Gone;
}

bool StationPort::OpenLink() {
    const ResolvedPort port = ResolvePortName(Name_);
    if (port.Path.empty()) {
        Station_.PortMessage(Name_, "not a port (give COM<n> or a device path)", true);
        return false;
    }
    Node_ = CurrentDeviceNode(port);
    if (PortMissing(port)) {
        Station_.PortMessage(Name_, MissingPortText(Name_, port.Path), true);
        return false;
    }
    UnitLinkSetup setup;
    setup.SpeedBaud = Station_.Options().Speed;
    setup.Settings.Load(SettingsFilePath());
    if (Station_.Traces().Wanted()) {
        std::string problem;
        setup.Trace = Station_.Traces().SinkFor(Name_, problem);
        if (!setup.Trace) {
            Station_.PortMessage(Name_, problem, true);
            return false;
        }
    }
    Jobs_ = std::make_unique<JobSession>(*Link_, Station_.Options().RecordsFile.empty()
                                                     ? DefaultUnitRecordPath()
                                                     : PathOfUtf8(Station_.Options().RecordsFile));
    const UnitLinkStart start = StartUnitLink(*Link_, Name_, std::move(setup));
    if (start.Opened) {
        Station_.PortOpened(Name_, Link_->Port().PortDevice.string());
        if (Again_) {
            Station_.PortMessage(Name_, "the port is back", false);
        }
    }
    if (!start.Failure.empty()) {
        Busy_ = Again_ && !start.Opened && Link_->Port().PortError.Kind == SerialErrorKind::Busy;
        if (!Busy_ || BusyBefore_ != Node_) {
            Station_.PortMessage(Name_, start.Failure, true);
        }
        return false;
    }
    return true;
}

PortEnd StationPort::Run() {
    if (!OpenLink()) {
        (void)Link_->ClosePort();
        TriedAt_ = std::chrono::steady_clock::now();
        return PortEnd::NotOpened;
    }
    const std::chrono::milliseconds waitLimit = Station_.WaitLimit();
    const auto started = std::chrono::steady_clock::now();
    // Armed: the next unit that answers is a new one. After a unit's turn the port waits
    // until no unit has answered for GoneAfter, so a unit left on the line is not taken twice.
    bool armed = true;
    auto quietSince = std::chrono::steady_clock::now();
    while (!Station_.Stopping().load()) {
        const auto now = std::chrono::steady_clock::now();
        if (!PortPresent()) {
            return Went();
        }
        if (Station_.CountReached()) {
            break;
        }
        if (!armed) {
            if (Link_->State().Connected) {
                quietSince = now;
            } else if (now - quietSince >= GoneAfter) {
                armed = true;
            }
            Station_.ShowStatus(Name_, 0, "waiting for the unit to be taken away", -1);
            std::this_thread::sleep_for(PollInterval);
            continue;
        }
        if (!Link_->State().Connected) {
            if (Station_.Options().Once && now - started >= waitLimit) {
                break;
            }
            Station_.ShowStatus(Name_, 0, "waiting for a unit", -1);
            std::this_thread::sleep_for(PollInterval);
            continue;
        }
        if (!Station_.ClaimUnit()) {
            break;
        }
        HandleUnit();
        if (Station_.Options().Once || Station_.Stopping().load()) {
            break;
        }
        if (!PortPresent()) {
            return Went();
        }
        Leave();
        armed = false;
        quietSince = std::chrono::steady_clock::now();
    }
    // Stopping the worker sends the leave command and puts the port's settings back.
    if (Link_->ClosePort() != StopResult::Stopped) {
        Station_.PortMessage(Name_, Link_->State().ErrorText, true);
    }
    Station_.ShowStatus(Name_, 0, "ended", -1);
    return PortEnd::Ended;
}

void StationPort::Leave() {
    if (Link_->StopWorker() != StopResult::Stopped) {
        Station_.PortMessage(Name_, Link_->State().ErrorText, true);
        return;
    }
    if (Link_->StartWorker() != StartResult::Started) {
        Station_.PortMessage(Name_, TextWorkerNotStarted, true);
    }
}

bool StationPort::FollowJob(int hwKey, StationUnitReport& report) {
    FollowRules rules;
    rules.StopWanted = [this] { return Station_.Stopping().load(); };
    rules.LostLimit = Station_.WaitLimit();
    rules.PortPresent = [this] { return PortPresent(); };
    rules.ShowPhase = [this, hwKey](const std::string& phase, int overall, int /*step*/) {
        Station_.ShowStatus(Name_, hwKey, phase, overall);
    };
    rules.LookInterval = PollInterval;
    switch (tarnwick::FollowJob(*Jobs_, rules)) {
    case FollowEnd::Stopped:
        // A stop as it works everywhere: the worker cuts the job (an upload leaves the
        // boot sign cleared) and ends with the leave command.
        (void)Link_->StopWorker();
        (void)Jobs_->TakeOutcome();
        report.Text = "stopped by the operator";
        return false;
    case FollowEnd::UnitLost:
        (void)Link_->StopWorker();
        (void)Jobs_->TakeOutcome();
        report.Text = "the unit stopped answering";
        if (PortPresent()) {
            (void)Link_->StartWorker();
        }
        return false;
    case FollowEnd::Ended:
        break;
    }
    const LinkJobOutcome& outcome = Jobs_->TakeOutcome();
    report.JobResult = outcome.JobResult();
    if (!outcome.Succeeded()) {
        report.Text =
            outcome.ErrorText.empty() ? "the connection to the unit was lost" : outcome.ErrorText;
        report.ErrorDetail = outcome.ErrorDetail;
        return false;
    }
    return true;
}

void StationPort::Finish(StationUnitReport& report, StationOutcome outcome, int resultCode) {
    report.Outcome = outcome;
    report.ResultCode = resultCode;
    report.Ended = std::chrono::system_clock::now();
    UnitRecord& record = Jobs_->Record();
    record.ResultCode = resultCode;
    if (outcome == StationOutcome::Failed && !PortPresent()) {
        // The port went during the unit's turn: said as the window says it, with how the job
        // ended as the detail.
        report.ErrorDetail = JobEndText(Jobs_->Outcome(), report.Text);
        report.Text = TextPortDismounted;
        record.ErrorText = report.Text;
        record.ErrorDetail = report.ErrorDetail;
    }
    if (outcome != StationOutcome::Programmed && outcome != StationOutcome::UpToDate &&
        record.ErrorText.empty()) {
        record.ErrorText = report.Text;
        record.ErrorDetail = report.ErrorDetail;
    }
    const std::optional<UnitFirmwareState>& state = record.After ? record.After : record.Before;
    report.SerialNumber = state ? state->SerialNumber : "";
    if (auto warning = Jobs_->WriteRecord(resultCode)) {
        Station_.PortMessage(Name_, *warning, false);
    }
    report.RecordLine = Jobs_->LastRecordLine();
    Station_.Report(report);
}

void StationPort::HandleUnit() {
    StationUnitReport report;
    report.Port = Name_;
    report.Device = Link_->Port().PortDevice.string();
    report.Started = std::chrono::system_clock::now();
    Station_.UnitStarted(Name_, report.Started);
    Jobs_->OpenRecord("station", "");
    Jobs_->Record().Port = Name_;
    Jobs_->Record().Device = report.Device;

    Station_.ShowStatus(Name_, 0, "identifying", -1);
    if (Jobs_->Post([this] { return Link_->RequestReadHead(); }) != PostResult::Posted ||
        !FollowJob(0, report)) {
        report.Decision = "none";
        Finish(report,
               Station_.Stopping().load() ? StationOutcome::Stopped : StationOutcome::Failed,
               Station_.Stopping().load() ? ExitStopped : ExitJobFailed);
        return;
    }
    const DeviceHead head = Link_->Head();
    report.Head = head;
    Jobs_->RecordIdentity(head);
    if (Jobs_->Record().Unit) {
        Station_.UnitIdentified(Name_, *Jobs_->Record().Unit);
    }
    const int hwKey = HeadValuesOf(head).HwKey;

    Station_.ShowStatus(Name_, hwKey, "choosing the firmware", -1);
    const StationChoice choice =
        Station_.Firmware().Choose(head, Station_.StopToken(), Station_.WaitLimit());
    if (choice.Warning) {
        Station_.PortMessage(Name_, *choice.Warning, false);
    }
    report.Text = choice.Text;
    Jobs_->Record().File = choice.Firmware ? choice.Firmware->Name : choice.Text;
    if (choice.Verdict == StationVerdict::UpToDate) {
        report.Decision = "up to date";
        report.File = choice.Text;
        Finish(report, StationOutcome::UpToDate, ExitSuccess);
        return;
    }
    if (choice.Verdict == StationVerdict::NoFirmware) {
        report.Decision = "no firmware";
        Finish(report, StationOutcome::Refused, ExitRefused);
        return;
    }
    report.File = choice.Firmware->Name;
    Jobs_->RecordFirmware(*choice.Firmware);
    const UploadDecision decision =
        DecideUnattendedUpload(head, *choice.Firmware, choice.AnyVersion);
    if (decision.Verdict != UploadVerdict::Go) {
        report.Decision = "refused";
        report.Text = decision.Text;
        Jobs_->Record().ErrorText = decision.Text;
        Jobs_->Record().ErrorDetail = "refused";
        Finish(report, StationOutcome::Refused, ExitRefused);
        return;
    }
    report.Decision = "upload";
    if (Station_.Stopping().load()) {
        report.Text = "stopped by the operator";
        Finish(report, StationOutcome::Stopped, ExitStopped);
        return;
    }
    const PostResult posted =
        Jobs_->Post([this, &choice] { return Link_->RequestUpload(*choice.Firmware); });
    if (posted != PostResult::Posted || !FollowJob(hwKey, report)) {
        const bool stopped = Station_.Stopping().load();
        if (posted != PostResult::Posted && report.Text == choice.Text) {
            report.Text = std::string("the job could not be posted: ") + NotPostedText(posted);
        }
        Finish(report, stopped ? StationOutcome::Stopped : StationOutcome::Failed,
               stopped ? ExitStopped : ExitJobFailed);
        return;
    }
    report.Text = Link_->Head().Locked != 0 ? TextUploadDone : TextNotLocked;
    // What the unit holds now, for the record's state after.
    if (Link_->State().Connected &&
        Jobs_->Post([this] { return Link_->RequestReadHead(); }) == PostResult::Posted) {
        StationUnitReport identify;
        if (FollowJob(hwKey, identify)) {
            report.Head = Link_->Head();
            Jobs_->RecordIdentity(Link_->Head());
        }
    }
    Jobs_->Record().JobResult = JobResultNumber(JobEnd::Succeeded, 0);
    Jobs_->Record().ErrorText.clear();
    Jobs_->Record().ErrorDetail.clear();
    Finish(report, StationOutcome::Programmed, ExitSuccess);
}

} // namespace tarnwick::cli
