#include "link/link_worker.h"

#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/speed_setting.h"

#include <string>

namespace tarnwick {

namespace {

constexpr int MaxStepFailures = 3;

} // namespace

// Every change of JobPhase is claimed by compare-and-swap: the worker moves a job from the
// phase it runs to the next one and finally to JobPhaseEnded, while whoever takes a job away
// (Withdraw in phase 0 or 1, Stop and the keep-alive at any phase, CutJob) moves it to
// JobPhaseWithdrawn. Exactly one side wins each hand-over, and the loser leaves the job
// block alone: a withdrawn job never gets past its head read, and a job cut by a stop never
// writes its own result over the stop's. The worker holds its own reference to the job it
// runs, so a job posted after a withdrawal never replaces one under its feet.
bool LinkWorker::ClaimJobPhase(int from, int to) {
    return from >= 0 && jobPhase_.compare_exchange_strong(from, to);
}

bool LinkWorker::CutJob(int lastPhase) {
    int phase = jobPhase_;
    while (jobPending_ != 0 && phase >= 0 && phase <= lastPhase) {
        if (jobPhase_.compare_exchange_weak(phase, JobPhaseWithdrawn)) {
            return true;
        }
    }
    return false;
}

void LinkWorker::ShowPhase(const char* text) {
    phaseText_.Set(text);
    if (settings_.PhaseTrace) {
        settings_.PhaseTrace(text);
    }
}

void LinkWorker::EndJob(JobEnd end, std::string_view detail, std::string_view text, int exchange) {
    if (end != JobEnd::Succeeded) {
        (void)NoticePortGone();
    }
    // A job that was taken away (a stop, a withdrawal) belongs to whoever took it.
    if (!ClaimJobPhase(jobPhase_, JobPhaseEnded)) {
        return;
    }
    errorDetail_.Set(detail);
    errorText_.Set(text);
    jobResult_ = end;
    jobExchange_ = exchange;
    jobPending_ = 0;
    SignalJobWaiters();
}

// The progress of a finished step is cleared before the phase moves on, so that a front end
// never adds it to the steps before the next one.
bool LinkWorker::AdvancePhase(int next) {
    stepProgress_ = 0;
    return ClaimJobPhase(jobPhase_, next);
}

bool LinkWorker::Apply(PostedJob& job, const StepVerdict& verdict) {
    if (!weightsPublished_) {
        if (const std::optional<ProgressWeights> weights = job.Weights()) {
            SetWeights(*weights);
            weightsPublished_ = true;
        }
    }
    switch (verdict.What) {
    case StepVerdict::Kind::Stopped:
        return false;
    case StepVerdict::Kind::Passed:
        return AdvancePhase(jobPhase_ + 1);
    case StepVerdict::Kind::GoTo:
        return AdvancePhase(verdict.Next);
    case StepVerdict::Kind::Failed:
        // A step that did not succeed is tried again, up to MaxStepFailures times; a step on
        // a device that has gone fails at once: no retry can reach the unit.
        ++stepRetries_;
        if (stepRetries_ > MaxStepFailures || port_.DeviceGone()) {
            EndJob(JobEnd::StepFailed, port_.TraceText(), verdict.Text);
        }
        return false;
    case StepVerdict::Kind::Ended:
        EndJob(verdict.End, verdict.Detail, verdict.Text, ExchangeNumber(verdict.Exchange));
        return false;
    }
    return false;
}

std::shared_ptr<PostedJob> LinkWorker::PostedNow() {
    const std::lock_guard guard(jobLock_);
    return job_;
}

void LinkWorker::DispatchJob() {
    if (connected_ == 0) {
        return;
    }
    const std::shared_ptr<PostedJob> job = PostedNow();
    if (!job) {
        return;
    }
    if (jobPhase_ == JobPhaseWaiting) {
        stepRetries_ = 0;
        if (!ClaimJobPhase(JobPhaseWaiting, JobPhaseHeadRead)) {
            return;
        }
        weightsPublished_ = false;
        errorText_.Clear();
        errorDetail_.Clear();
    }
    if (jobPhase_ == JobPhaseHeadRead) {
        if (!job->ReadsHead()) {
            if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
                JobContext context{commands_, unit_, settings_, monitored_, *this};
                (void)Apply(*job, job->Step(context, JobPhaseHeadDone));
            }
            return;
        }
        if (!RunHeadPhase()) {
            return;
        }
    }
    if (jobPhase_ < JobPhaseHeadDone) {
        return;
    }
    if (!job->HasSteps()) {
        EndJob(JobEnd::Succeeded, {}, {});
        return;
    }
    JobContext context{commands_, unit_, settings_, monitored_, *this};
    while (jobPending_ != 0 && !port_.StopRequested()) {
        const int phase = jobPhase_;
        if (phase < JobPhaseHeadDone) {
            return; // taken away, or ended
        }
        if (phase % 2 == 0) {
            stepRetries_ = 0;
            stepProgress_ = 0;
            if (!ClaimJobPhase(phase, phase + 1)) {
                return;
            }
            continue;
        }
        if (!Apply(*job, job->Step(context, phase))) {
            return;
        }
    }
}

bool LinkWorker::RunHeadPhase() {
    ShowPhase(PhaseReadHead);
    const HeadRead result = headReader_.Read();
    if (port_.StopRequested() || jobPhase_ != JobPhaseHeadRead) {
        // Stopping, or the front end withdrew the job during its head read: nothing more is
        // done for it, and nothing of it is reported.
        return false;
    }
    if (result == HeadRead::Read) {
        return ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone);
    }
    if (port_.DeviceGone()) {
        // Whichever command found the device gone (a speed change's too), the head read
        // failed on the line, and no retry can reach the unit.
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobEnd::HeadFailed, port_.TraceText(), ErrorReadHead);
        }
        return false;
    }
    if (result == HeadRead::BootloaderDiffers) {
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobEnd::HeadFailed, ErrorBootloaderVerify, ErrorBootloaderVerify);
        }
        return false;
    }
    if (result == HeadRead::RateRefused || result == HeadRead::RateSilent) {
        // Not retried: the same rate would fail the same way.
        const int baud = BaudOfSpeedCode(settings_.SpeedCode);
        const std::string detail = "SpeedCode " + std::to_string(settings_.SpeedCode);
        if (result == HeadRead::RateSilent) {
            // The unit may sit at the rate it cannot serve: it is looked for again as after
            // a lost unit, at the rate it starts at. Done before the job ends, so that whoever
            // sees the failure already sees the unit gone.
            ResetLinkState();
        }
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobEnd::HeadFailed, detail,
                   result == HeadRead::RateRefused ? RateRefusedText(baud) : RateSilentText(baud));
        }
        return false;
    }
    if (++stepRetries_ > MaxStepFailures && ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
        EndJob(JobEnd::HeadFailed, port_.TraceText(), ErrorReadHead);
    }
    return false;
}

} // namespace tarnwick
