/*
 * Follows a job from posting to its line in the record file. Posted opens a record with the unit's
 * state before the job, and Ended or Abandoned closes it through Write. A successful upload or
 * download is then held back, because the unit's state after it is known only from a successful
 * identify that comes next. Write flushes the held record before it stores or appends the newer
 * one, so the lines keep the order of the jobs.
 */
#include "window/job_recorder.h"

#include "front/sha256.h"
#include "front/unit_record_head.h"

#include <variant>

namespace tarnwick::window {

namespace {

// Exit-status meanings of the records: 0 success, 1 the job failed.
constexpr int RecordSuccess = 0;
constexpr int RecordFailed = 1;

} // namespace

TJobRecorder::TJobRecorder(std::filesystem::path recordsFile)
    : File_(std::move(recordsFile)), FileDigest_([](const std::string& file) {
          const auto digest = Sha256OfFile(file);
          // Whatever Sha256OfFile returns other than a string counts as no digest, which Write
          // records as an empty FileSha256.
          const auto* hex = std::get_if<std::string>(&digest);
          return hex != nullptr ? std::optional<std::string>(*hex) : std::nullopt;
      }) {}

TJobRecorder::~TJobRecorder() {
    (void)FlushHeld(std::nullopt);
}

std::optional<std::string> TJobRecorder::Append(const UnitRecord& record) {
    return File_.Append(record);
}

std::optional<std::string> TJobRecorder::FlushHeld(const std::optional<UnitFirmwareState>& after) {
    if (!Held_) {
        return std::nullopt;
    }
    UnitRecord record = std::move(*Held_);
    // The moved-from optional still counts as filled; without the reset the next flush would write
    // an emptied record.
    Held_.reset();
    // Replaces the state that Write took from the head when the programming job ended, even when
    // there is nothing to put in its place.
    record.After = after;
    return Append(record);
}

void TJobRecorder::Posted(const char* command, const std::string& file, const CZUTchan& link) {
    if (Open_) {
        LinkJobOutcome earlier;
        earlier.Result = link.JobResult;
        earlier.ErrorText = link.ErrorText.Get();
        earlier.ErrorDetail = link.ErrorDetail.Get();
        (void)Write(earlier.Result == JobResultSuccess ? RecordSuccess : RecordFailed, earlier,
                    link, true);
    }
    UnitRecord record;
    record.Time = std::chrono::system_clock::now();
    record.Port = link.PortName;
    record.Device = link.PortDevice.string();
    record.Command = command;
    record.File = file;
    // With any other status Unit and Before stay unset here, and Write may still fill them from
    // the head once the job has ended.
    if (link.Head.HwTableStatus == 0) {
        record.Unit = UnitIdentityOf(link.Head);
        record.Before = UnitFirmwareStateOf(link.Head);
    }
    Open_ = record;
    // Durations come from the steady clock, so setting the system clock during a job does not
    // distort them.
    Started_ = std::chrono::steady_clock::now();
}

std::optional<std::string> TJobRecorder::Ended(const LinkJobOutcome& outcome,
                                               const CZUTchan& link) {
    if (!Open_) {
        return std::nullopt;
    }
    return Write(outcome.Result == JobResultSuccess ? RecordSuccess : RecordFailed, outcome, link,
                 true);
}

std::optional<std::string> TJobRecorder::Abandoned(const std::string& why, const CZUTchan& link) {
    if (!Open_) {
        // No identification follows a disconnect: a programming job's record goes out now,
        // its state after the job unknown, rather than waiting for the next unit's job.
        return FlushHeld(std::nullopt);
    }
    LinkJobOutcome outcome;
    outcome.Result = link.JobResult;
    outcome.ErrorText = why;
    outcome.ErrorDetail = link.ErrorDetail.Get();
    return Write(RecordFailed, outcome, link, false);
}

std::optional<std::string> TJobRecorder::Write(int resultCode, const LinkJobOutcome& outcome,
                                               const CZUTchan& link, bool jobEnded) {
    // Needs an open job: the callers check Open_ first.
    UnitRecord record = std::move(*Open_);
    Open_.reset();
    record.ResultCode = resultCode;
    record.JobResult = outcome.Result;
    record.ErrorText = outcome.ErrorText;
    record.ErrorDetail = outcome.ErrorDetail;
    // A withdrawn job's worker may still be finishing its head read: its counters and the
    // head are read only from a job that ended.
    if (jobEnded) {
        record.StepRetries = link.StepRetries;
    }
    record.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Started_);
    if (jobEnded && link.JobPending == 0 && link.Head.HwTableStatus == 0) {
        record.Unit = UnitIdentityOf(link.Head);
        // For a first identification nothing was known at posting, so Before and After both come
        // from the head it has just read.
        if (!record.Before) {
            record.Before = UnitFirmwareStateOf(link.Head);
        }
        record.After = UnitFirmwareStateOf(link.Head);
    }
    if (!record.File.empty()) {
        record.FileSha256 = FileDigest_(record.File).value_or("");
    }
    const bool identified = record.Command == "identify" && resultCode == RecordSuccess;
    // For example, an upload that succeeds is held; the identify that succeeds after it gives the
    // upload its After, then is appended itself. Had a second upload followed instead, the first
    // would go out without an After and the second would be held.
    auto warning = FlushHeld(identified ? record.After : std::nullopt);
    if (resultCode == RecordSuccess &&
        (record.Command == "upload" || record.Command == "download")) {
        Held_ = std::move(record);
        return warning;
    }
    auto written = Append(record);
    return warning ? warning : written;
}

} // namespace tarnwick::window
