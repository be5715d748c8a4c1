#include "cli/station_port.h"

#include "cli/exit_status.h"
#include "front/decide/upload_decision.h"
#include "front/session/end_texts.h"
#include "front/session/job_follower.h"
#include "front/session/unit_record.h"
#include "link/device_head_values.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/port_catalogue.h"

#include <chrono>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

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
    : Name_(std::move(name)), Station_(station), Again_(again), BusyBefore_(busyBefore) {
    UnitWatch watch;
    watch.StopWanted = [this] { return Station_.Stopping().load(); };
    watch.LostLimit = Station_.WaitLimit();
    watch.PortPresent = [this] { return PortPresent(); };
    watch.ShowPhase = [this](const std::string& phase, int overall, int /*step*/) {
        Station_.ShowStatus(Name_, HwKey_, phase, overall);
    };
    watch.ServeOn = true;
    Session_ = std::make_unique<UnitSession>(Station_.Options().RecordsFile.empty()
                                                 ? DefaultUnitRecordPath()
                                                 : PathOfUtf8(Station_.Options().RecordsFile),
                                             std::move(watch));
}

// Only waits: nothing here asks the loop to end, so this blocks until the station stops or the
// loop ends by itself.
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
    if (Session_->Close() != StopResult::Stopped) {
        Station_.PortMessage(Name_, Session_->Link().State().ErrorText, true);
    }
    Station_.ShowStatus(Name_, 0, "gone", -1);
    return PortEnd::Gone;
}

bool StationPort::OpenLink() {
    UnitPortSetup setup;
    setup.Name = Name_;
    setup.Settings.Load(SettingsFilePath());
    setup.SpeedBaud = Station_.Options().Speed;
    setup.Resolved = [this](const ResolvedPort& port) { Node_ = CurrentDeviceNode(port); };
    if (Station_.Traces().Wanted()) {
        setup.MakeTrace = [this](FrameTraceSink& sink) -> std::optional<std::string> {
            std::string problem;
            sink = Station_.Traces().SinkFor(Name_, problem);
            return sink ? std::nullopt : std::optional<std::string>(problem);
        };
    }
    const UnitOutcome opened = Session_->Open(setup);
    const CZUTchan& link = Session_->Link();
    if (Session_->PortOpened()) {
        Station_.PortOpened(Name_, link.Port().PortDevice.string());
        if (Again_) {
            Station_.PortMessage(Name_, "the port is back", false);
        }
    }
    if (opened.Ok()) {
        return true;
    }
    Busy_ = Again_ && opened.End == UnitEnd::NotOpened &&
            link.Port().PortError.Kind == SerialErrorKind::Busy;
    if (!Busy_ || BusyBefore_ != Node_) {
        Station_.PortMessage(Name_, opened.Text, true);
    }
    return false;
}

PortEnd StationPort::Run() {
    if (!OpenLink()) {
        (void)Session_->Close();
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
            if (Session_->Link().State().Connected) {
                quietSince = now;
            } else if (now - quietSince >= GoneAfter) {
                armed = true;
            }
            Station_.ShowStatus(Name_, 0, "waiting for the unit to be taken away", -1);
            std::this_thread::sleep_for(kJobLookInterval);
            continue;
        }
        if (!Session_->Link().State().Connected) {
            if (Station_.Options().Once && now - started >= waitLimit) {
                break;
            }
            Station_.ShowStatus(Name_, 0, "waiting for a unit", -1);
            std::this_thread::sleep_for(kJobLookInterval);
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
    if (Session_->Close() != StopResult::Stopped) {
        Station_.PortMessage(Name_, Session_->Link().State().ErrorText, true);
    }
    Station_.ShowStatus(Name_, 0, "ended", -1);
    return PortEnd::Ended;
}

void StationPort::Leave() {
    CZUTchan& link = Session_->Link();
    if (link.StopWorker() != StopResult::Stopped) {
        Station_.PortMessage(Name_, link.State().ErrorText, true);
        return;
    }
    if (link.StartWorker() != StartResult::Started) {
        Station_.PortMessage(Name_, TextWorkerNotStarted, true);
    }
}

void StationPort::Failed(StationUnitReport& report, const UnitOutcome& failure) {
    report.Text = failure.Text;
    report.ErrorDetail = failure.Detail;
    if (failure.JobResult) {
        report.JobResult = *failure.JobResult;
    }
    const bool stopped = Station_.Stopping().load();
    Finish(report, stopped ? StationOutcome::Stopped : StationOutcome::Failed,
           stopped ? ExitStopped : ExitJobFailed);
}

void StationPort::Finish(StationUnitReport& report, StationOutcome outcome, int resultCode) {
    report.Outcome = outcome;
    report.ResultCode = resultCode;
    report.Ended = std::chrono::system_clock::now();
    JobSession& jobs = Session_->Jobs();
    UnitRecord& record = jobs.Record();
    record.ResultCode = resultCode;
    if (outcome == StationOutcome::Failed && !PortPresent()) {
        // The port went during the unit's turn: said as the window says it, with how the job
        // ended as the detail.
        report.ErrorDetail = JobEndText(jobs.Outcome(), report.Text);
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
    if (auto warning = jobs.WriteRecord(resultCode)) {
        Station_.PortMessage(Name_, *warning, false);
    }
    report.RecordLine = jobs.LastRecordLine();
    Station_.Report(report);
}

void StationPort::HandleUnit() {
    StationUnitReport report;
    report.Port = Name_;
    report.Device = Session_->Link().Port().PortDevice.string();
    report.Started = std::chrono::system_clock::now();
    Station_.UnitStarted(Name_, report.Started);
    JobSession& jobs = Session_->Jobs();
    jobs.OpenRecord("station", "");
    jobs.Record().Port = Name_;
    jobs.Record().Device = report.Device;
    Session_->NextUnit();
    HwKey_ = 0;

    Station_.ShowStatus(Name_, 0, "identifying", -1);
    const UnitOutcome identified = Session_->Identify();
    if (!identified.Ok()) {
        report.Decision = "none";
        Failed(report, identified);
        return;
    }
    const DeviceHead head = Session_->Head();
    report.Head = head;
    report.JobResult = identified.JobResult.value_or(report.JobResult);
    if (jobs.Record().Unit) {
        Station_.UnitIdentified(Name_, *jobs.Record().Unit);
    }
    HwKey_ = HeadValuesOf(head).HwKey;

    Station_.ShowStatus(Name_, HwKey_, "choosing the firmware", -1);
    const StationChoice choice =
        Station_.Firmware().Choose(head, Station_.StopToken(), Station_.WaitLimit());
    if (choice.Warning) {
        Station_.PortMessage(Name_, *choice.Warning, false);
    }
    report.Text = choice.Text;
    jobs.Record().File = choice.Firmware ? choice.Firmware->Name : choice.Text;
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
    jobs.RecordFirmware(*choice.Firmware);
    const UploadDecision decision =
        DecideUnattendedUpload(head, *choice.Firmware, choice.AnyVersion);
    if (decision.Verdict != UploadVerdict::Go) {
        report.Decision = "refused";
        report.Text = decision.Text;
        (void)Session_->Refuse(decision.Text, "refused");
        Finish(report, StationOutcome::Refused, ExitRefused);
        return;
    }
    report.Decision = "upload";
    if (Station_.Stopping().load()) {
        report.Text = "stopped by the operator";
        Finish(report, StationOutcome::Stopped, ExitStopped);
        return;
    }
    // What the unit holds after the upload goes into the record's state after; the upload's
    // success stands whatever that look finds.
    const UnitOutcome uploaded =
        Session_->LookAfterUpload(Session_->Upload(*choice.Firmware), AfterUpload::UploadDecides);
    if (!uploaded.Ok()) {
        Failed(report, uploaded);
        return;
    }
    report.Text = uploaded.Text;
    report.Head = Session_->Head();
    report.JobResult = uploaded.JobResult.value_or(report.JobResult);
    Finish(report, StationOutcome::Programmed, ExitSuccess);
}

} // namespace tarnwick::cli
