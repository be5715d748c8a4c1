#include "front/session/unit_session.h"

#include "front/session/end_texts.h"
#include "front/session/link_settings.h"
#include "front/session/port_help.h"
#include "front/session/reference_images.h"
#include "link/job_codes.h"
#include "product/station_markers.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

// The link wakes a wait for the unit when it connects; this bound only looks at a stop again.
constexpr auto kStopLook = 50ms;

// What the link takes from the settings file and the station folder before it opens the port:
// the scramble key, the speed code (a rate given for the run wins over the setting), the
// station's non-verify marker, which skips the verify phase as in the window, and the
// reference bootloader images in TESTBL beside the program.
void ApplyLinkSettings(CZUTchan& link, const IniFile& settings, long long speedBaud,
                       std::function<void(const char*)> phaseTrace) {
    LinkSettings chosen = link.Settings();
    chosen.ScrambleKey = ScrambleKeyFromSettings(settings);
    chosen.SpeedCode = ChosenSpeedCode(settings, speedBaud);
    chosen.SkipVerify = NonVerifyMarkerPresent();
    chosen.ReferenceImages = ReferenceImagesBesideProgram();
    chosen.PhaseTrace = std::move(phaseTrace);
    (void)link.Configure(std::move(chosen)); // before the worker starts
}

UnitOutcome Failure(UnitEnd end, std::string text, std::string detail = {}) {
    UnitOutcome outcome;
    outcome.End = end;
    outcome.Text = std::move(text);
    outcome.Detail = std::move(detail);
    return outcome;
}

UnitOutcome OutcomeOfJob(const LinkJobOutcome& job) {
    UnitOutcome outcome;
    if (!job.Succeeded()) {
        outcome =
            Failure(UnitEnd::JobFailed,
                    job.ErrorText.empty() ? "the connection to the unit was lost" : job.ErrorText,
                    job.ErrorDetail);
    }
    outcome.JobResult = job.JobResult();
    return outcome;
}

} // namespace

std::string FailureLine(const UnitOutcome& outcome) {
    return outcome.Detail.empty() ? outcome.Text : outcome.Text + " [" + outcome.Detail + "]";
}

UnitSession::UnitSession(std::filesystem::path recordsFile, UnitWatch watch)
    : Watch_(std::move(watch)), Link_(std::make_unique<CZUTchan>()),
      Jobs_(*Link_, std::move(recordsFile)) {}

UnitSession::~UnitSession() {
    (void)Link_->ClosePort();
}

UnitOutcome UnitSession::Open(const UnitPortSetup& setup) {
    const ResolvedPort port = ResolvePortName(setup.Name);
    if (!port.Path.empty() && setup.Resolved) {
        setup.Resolved(port);
    }
    if (port.Path.empty()) {
        return Fail(Failure(UnitEnd::NotAPort, "not a port (give COM<n> or a device path)"), false);
    }
    // A COM name needs its entry; a device path is never missing here: opening it tells.
    if (port.Number != 0 && !PortKnown(port.Number)) {
        return Fail(Failure(UnitEnd::PortMissing, MissingPortText(setup.Name)), false);
    }
    FrameTraceSink trace;
    if (setup.MakeTrace) {
        if (std::optional<std::string> problem = setup.MakeTrace(trace)) {
            return Fail(Failure(UnitEnd::TraceFailed, std::move(*problem)), false);
        }
    }
    HearEveryPhase_ = setup.HearEveryPhase;
    ApplyLinkSettings(*Link_, setup.Settings, setup.SpeedBaud,
                      HearEveryPhase_ ? Phases_.Sink() : std::function<void(const char*)>{});
    if (trace) {
        Link_->SetFrameTrace(std::move(trace));
    }
    if (Link_->OpenPort(setup.Name, CZUTchan::kOpenBaud)) {
        return Fail(Failure(UnitEnd::NotOpened, PortOpenHelp(setup.Name, Link_->Port().PortDevice,
                                                             Link_->Port().PortError)),
                    false);
    }
    PortOpened_ = true;
    if (Jobs_.RecordOpen()) {
        Jobs_.Record().Device = Link_->Port().PortDevice.string();
    }
    if (Link_->StartWorker() != StartResult::Started) {
        return Fail(Failure(UnitEnd::WorkerNotStarted, TextWorkerNotStarted), false);
    }
    return {};
}

UnitOutcome UnitSession::WaitForUnit(std::chrono::duration<double> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Link_->WaitForConnection(kStopLook)) {
        if (Watch_.StopWanted && Watch_.StopWanted()) {
            return Fail(Failure(UnitEnd::Stopped, "stopped by the operator"), true);
        }
        if (Link_->State().PortGone) {
            return Fail(Failure(UnitEnd::PortGone, "the port has gone"), true);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Fail(Failure(UnitEnd::NoUnit, "no unit answered"), true);
        }
    }
    return {};
}

UnitOutcome UnitSession::Identify(bool keepJobOutcome) {
    const std::optional<UnitRecord> before =
        Jobs_.RecordOpen() ? std::optional<UnitRecord>(Jobs_.Record()) : std::nullopt;
    UnitOutcome outcome = RunJob([this] { return Link_->RequestReadHead(); });
    if (keepJobOutcome && before && Jobs_.RecordOpen()) {
        Jobs_.Record().JobResult = before->JobResult;
        Jobs_.Record().ErrorText = before->ErrorText;
        Jobs_.Record().ErrorDetail = before->ErrorDetail;
    }
    if (!outcome.Ok()) {
        return outcome;
    }
    Head_ = Link_->Head();
    Jobs_.RecordIdentity(Head_);
    Identified_ = true;
    return outcome;
}

UnitOutcome UnitSession::RunJob(const std::function<PostResult()>& request,
                                std::optional<std::filesystem::path> saveTo) {
    (void)Phases_.Take(); // what earlier jobs showed is not this job's
    const PostResult posted = Jobs_.Post(request, std::move(saveTo));
    if (posted == PostResult::BadArguments) {
        return Fail(
            Failure(UnitEnd::BadArguments, "the range does not fit the link's EEPROM buffer"),
            false);
    }
    if (posted != PostResult::Posted) {
        return Fail(Failure(UnitEnd::NotPosted,
                            std::string("the job could not be posted: ") + NotPostedText(posted)),
                    false);
    }
    return FollowJob();
}

UnitOutcome UnitSession::FollowJob() {
    FollowRules rules;
    rules.StopWanted = Watch_.StopWanted;
    rules.LostLimit = Watch_.LostLimit;
    rules.PortPresent = Watch_.PortPresent;
    rules.ShowPhase = Watch_.ShowPhase;
    rules.Phases = HearEveryPhase_ ? &Phases_ : nullptr;
    const FollowEnd end = tarnwick::FollowJob(Jobs_, rules);
    if (Watch_.JobLeft) {
        Watch_.JobLeft();
    }
    if (end == FollowEnd::Ended) {
        UnitOutcome outcome = OutcomeOfJob(Jobs_.TakeOutcome());
        return outcome.Ok() ? outcome : Fail(std::move(outcome), false);
    }
    UnitOutcome outcome = end == FollowEnd::Stopped
                              ? Failure(UnitEnd::Stopped, "stopped by the operator")
                              : Failure(UnitEnd::UnitLost, "the unit stopped answering");
    outcome = Fail(std::move(outcome), true);
    if (Watch_.ServeOn) {
        // The record takes what the cut left of the job.
        (void)Link_->StopWorker();
        (void)Jobs_.TakeOutcome();
        if (end == FollowEnd::UnitLost && (!Watch_.PortPresent || Watch_.PortPresent())) {
            (void)Link_->StartWorker();
        }
    }
    return outcome;
}

UnitOutcome UnitSession::TakeJobOutcome() {
    return OutcomeOfJob(Jobs_.TakeOutcome());
}

UnitOutcome UnitSession::Upload(FirmwareFile firmware) {
    UnitOutcome outcome = RunJob([&] { return Link_->RequestUpload(std::move(firmware)); });
    if (outcome.Ok()) {
        outcome.Text = Link_->Head().Locked != 0 ? TextUploadDone : TextNotLocked;
    }
    return outcome;
}

UnitOutcome UnitSession::LookAfterUpload(const UnitOutcome& upload, AfterUpload policy) {
    if (policy == AfterUpload::UploadDecides) {
        if (!upload.Ok()) {
            return upload;
        }
        if (Link_->State().Connected) {
            (void)Identify();
        }
        if (Jobs_.RecordOpen()) {
            Jobs_.Record().JobResult = JobResultNumber(JobEnd::Succeeded, 0);
            Jobs_.Record().ErrorText.clear();
            Jobs_.Record().ErrorDetail.clear();
        }
        return upload;
    }
    // An upload that failed or was not taken is looked at too while the unit answers; one
    // that was stopped, or whose unit went, is not.
    const bool lookable =
        upload.Ok() || upload.End == UnitEnd::JobFailed || upload.End == UnitEnd::NotPosted;
    if (!lookable || !Link_->State().Connected) {
        return upload;
    }
    UnitOutcome look = Identify(!upload.Ok());
    if (!upload.Ok()) {
        return upload;
    }
    if (look.Ok()) {
        look.Text = upload.Text;
        look.JobResult = upload.JobResult;
    }
    return look;
}

UnitOutcome UnitSession::Refuse(const std::string& text, const std::string& detail) {
    return Recorded(Failure(UnitEnd::Refused, text, detail));
}

UnitOutcome UnitSession::Ended(UnitEnd end, const std::string& text) {
    return Recorded(Failure(end, text));
}

UnitOutcome UnitSession::Recorded(UnitOutcome outcome) {
    if (Jobs_.RecordOpen()) {
        Jobs_.Record().ErrorText = outcome.Text;
        Jobs_.Record().ErrorDetail = outcome.Detail;
    }
    return outcome;
}

UnitOutcome UnitSession::Fail(UnitOutcome failure, bool record) {
    if (record) {
        failure = Recorded(std::move(failure));
    }
    if (Watch_.Failed) {
        Watch_.Failed(failure);
    }
    return failure;
}

} // namespace tarnwick
