#include "front/session/job_session.h"

#include "front/firmware/sha256.h"
#include "front/session/download_file.h"
#include "front/session/unit_record_head.h"
#include "platform/path_text.h"

#include <variant>

namespace tarnwick {

namespace {

// Result codes of one job's record: 0 success, 1 the job failed.
constexpr int RecordSuccess = 0;
constexpr int RecordFailed = 1;

std::optional<std::string> DigestOfFile(const std::string& file) {
    const auto digest = Sha256OfFile(PathOfUtf8(file));
    const auto* hex = std::get_if<std::string>(&digest);
    return hex != nullptr ? std::optional<std::string>(*hex) : std::nullopt;
}

} // namespace

JobSession::JobSession(CZUTchan& link, std::filesystem::path recordsFile)
    : Link_(link), File_(std::move(recordsFile)) {}

JobSession::~JobSession() {
    (void)FlushHeld(std::nullopt);
}

PostResult JobSession::Post(const std::function<PostResult()>& request,
                            std::optional<std::filesystem::path> saveTo) {
    const PostResult posted = request();
    if (posted == PostResult::Posted) {
        SaveTo_ = std::move(saveTo);
    }
    return posted;
}

bool JobSession::WithdrawJob() {
    if (!Link_.WithdrawJob()) {
        return false;
    }
    (void)Link_.TakeJobOutcome();
    SaveTo_.reset();
    return true;
}

JobView JobSession::View() const {
    JobView view;
    const LinkState state = Link_.State();
    view.Pending = state.JobPending;
    view.Connected = state.Connected;
    view.PortGone = state.PortGone;
    view.Code = static_cast<int>(state.JobCode);
    view.JobPhase = state.JobPhase;
    view.Result = state.JobResult;
    if (view.Pending) {
        const JobProgress progress = Link_.GetProgress();
        view.Overall = progress.Value.Overall;
        view.Step = progress.Value.Step;
        view.Taken = state.JobPhase != 0;
        view.Phase = state.PhaseText;
    }
    return view;
}

bool JobSession::WaitForEnd(std::chrono::milliseconds timeout) {
    return Link_.WaitForJobEnd(timeout);
}

const LinkJobOutcome& JobSession::TakeOutcome() {
    Outcome_ = Link_.TakeJobOutcome();
    if (SaveTo_) {
        Outcome_ = SaveDownload(Link_, std::move(Outcome_), *SaveTo_);
        SaveTo_.reset();
    }
    if (Open_) {
        Open_->JobResult = Outcome_.JobResult();
        Open_->ErrorText = Outcome_.ErrorText;
        Open_->ErrorDetail = Outcome_.ErrorDetail;
    }
    return Outcome_;
}

void JobSession::OpenRecord(std::string command, std::string file) {
    UnitRecord record;
    record.Time = std::chrono::system_clock::now();
    record.Port = Link_.Port().PortName;
    record.Device = Link_.Port().PortDevice.string();
    record.Command = std::move(command);
    record.File = std::move(file);
    if (Link_.Head().HwTableStatus == 0) {
        record.Unit = UnitIdentityOf(Link_.Head());
        record.Before = UnitFirmwareStateOf(Link_.Head());
    }
    Open_ = std::move(record);
    FirmwareDigest_.reset();
    Started_ = std::chrono::steady_clock::now();
}

void JobSession::RecordFirmware(const FirmwareFile& firmware) {
    if (!Open_) {
        return;
    }
    Open_->File = firmware.Name;
    Open_->Signature = firmware.Signature;
    FirmwareDigest_ = firmware.Sha256;
}

void JobSession::RecordIdentity(const DeviceHead& head) {
    if (!Open_) {
        return;
    }
    Open_->Unit = UnitIdentityOf(head);
    if (!Open_->Before) {
        Open_->Before = UnitFirmwareStateOf(head);
    }
    Open_->After = UnitFirmwareStateOf(head);
}

void JobSession::Complete(UnitRecord& record, int resultCode) const {
    record.ResultCode = resultCode;
    record.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Started_);
    if (FirmwareDigest_) {
        record.FileSha256 = *FirmwareDigest_;
    } else if (!record.File.empty()) {
        record.FileSha256 = DigestOfFile(record.File).value_or("");
    }
}

std::optional<std::string> JobSession::WriteRecord(int resultCode) {
    if (!Open_) {
        return std::nullopt;
    }
    UnitRecord record = std::move(*Open_);
    Open_.reset();
    Complete(record, resultCode);
    LastRecordLine_ = UnitRecordLine(record);
    return File_.Append(record);
}

std::optional<std::string> JobSession::FlushHeld(const std::optional<UnitFirmwareState>& after) {
    if (!Held_) {
        return std::nullopt;
    }
    UnitRecord record = std::move(*Held_);
    Held_.reset();
    record.After = after;
    return File_.Append(record);
}

void JobSession::JobPosted(const char* command, const std::string& file) {
    if (Open_) {
        LinkJobOutcome earlier;
        earlier.End = Link_.State().JobResult;
        earlier.Exchange = Link_.State().JobExchange;
        earlier.ErrorText = Link_.State().ErrorText;
        earlier.ErrorDetail = Link_.State().ErrorDetail;
        (void)WriteJob(earlier.Succeeded() ? RecordSuccess : RecordFailed, earlier, true);
    }
    OpenRecord(command, file);
}

void JobSession::JobPosted(const char* command, const FirmwareFile& firmware) {
    JobPosted(command, std::string());
    RecordFirmware(firmware);
}

std::optional<std::string> JobSession::JobEnded(const LinkJobOutcome& outcome) {
    if (!Open_) {
        return std::nullopt;
    }
    return WriteJob(outcome.Succeeded() ? RecordSuccess : RecordFailed, outcome, true);
}

std::optional<std::string> JobSession::JobAbandoned(const std::string& why) {
    if (!Open_) {
        // No identification follows a disconnect: a programming job's record goes out now,
        // its state after the job unknown, rather than waiting for the next unit's job.
        return FlushHeld(std::nullopt);
    }
    LinkJobOutcome outcome;
    outcome.End = Link_.State().JobResult;
    outcome.Exchange = Link_.State().JobExchange;
    outcome.ErrorText = why;
    outcome.ErrorDetail = Link_.State().ErrorDetail;
    return WriteJob(RecordFailed, outcome, false);
}

std::optional<std::string> JobSession::WriteJob(int resultCode, const LinkJobOutcome& outcome,
                                                bool jobEnded) {
    UnitRecord record = std::move(*Open_);
    Open_.reset();
    record.JobResult = outcome.JobResult();
    record.ErrorText = outcome.ErrorText;
    record.ErrorDetail = outcome.ErrorDetail;
    // A withdrawn job's worker may still be finishing its head read: its counters and the
    // head are read only from a job that ended.
    if (jobEnded) {
        record.StepRetries = Link_.State().StepRetries;
    }
    if (jobEnded && !Link_.State().JobPending && Link_.Head().HwTableStatus == 0) {
        record.Unit = UnitIdentityOf(Link_.Head());
        if (!record.Before) {
            record.Before = UnitFirmwareStateOf(Link_.Head());
        }
        record.After = UnitFirmwareStateOf(Link_.Head());
    }
    Complete(record, resultCode);
    const bool identified = record.Command == "identify" && resultCode == RecordSuccess;
    auto warning = FlushHeld(identified ? record.After : std::nullopt);
    if (resultCode == RecordSuccess &&
        (record.Command == "upload" || record.Command == "download")) {
        Held_ = std::move(record);
        return warning;
    }
    auto written = File_.Append(record);
    return warning ? warning : written;
}

} // namespace tarnwick
