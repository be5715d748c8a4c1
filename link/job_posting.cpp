#include "link/link_worker.h"

#include "link/job_progress.h"

namespace tarnwick {

PostResult LinkWorker::Post(std::shared_ptr<PostedJob> job) {
    if (!Running()) {
        return PostResult::NoWorker;
    }
    if (jobPending_ != 0) {
        return PostResult::Busy;
    }
    jobCode_ = static_cast<int>(job->Code());
    job->Posted(monitored_);
    {
        const std::lock_guard guard(jobLock_);
        job_ = std::move(job);
    }
    totalWeight_ = -1;
    stepCount_ = 0;
    jobPhase_ = 0;
    jobPending_ = 1;
    SignalJobWaiters(); // a worker resting on a gone port ends the job at once
    return PostResult::Posted;
}

WaitResult LinkWorker::PostAndWait(std::shared_ptr<PostedJob> job) {
    switch (Post(std::move(job))) {
    case PostResult::Posted:
        break;
    case PostResult::Busy:
        return WaitResult::Busy;
    case PostResult::NoWorker:
        return WaitResult::NoWorker;
    case PostResult::BadArguments:
        return WaitResult::BadArguments;
    }
    {
        std::unique_lock guard(jobWaitLock_);
        jobWait_.wait(guard, [this] { return jobPending_ == 0 || connected_ == 0; });
    }
    if (jobPending_ != 0) {
        return WaitResult::NotConnected;
    }
    return jobResult_ != JobEnd::Succeeded ? WaitResult::JobFailed : WaitResult::Succeeded;
}

void LinkWorker::SignalJobWaiters() {
    // Taking the lock orders this wake after a waiter's look at the words: a waiter either
    // saw the new value or is already waiting when the notice comes.
    const std::lock_guard guard(jobWaitLock_);
    jobWait_.notify_all();
}

bool LinkWorker::WaitForJobEnd(std::chrono::milliseconds timeout) {
    std::unique_lock guard(jobWaitLock_);
    return jobWait_.wait_for(guard, timeout, [this] { return jobPending_ == 0; });
}

bool LinkWorker::Withdraw() {
    if (!CutJob(1)) {
        return false;
    }
    jobPending_ = 0;
    SignalJobWaiters();
    return true;
}

JobProgress LinkWorker::Progress() const {
    JobProgress progress;
    if (jobPending_ == 0) {
        return progress;
    }
    if (connected_ == 0) {
        progress.State = ProgressState::NotConnected;
        return progress;
    }
    progress.State = ProgressState::Running;
    const int total = totalWeight_;
    const int count = stepCount_;
    if (total <= 0 || count == 0) {
        return progress;
    }
    ProgressWeights weights;
    weights.TotalWeight = total;
    weights.StepCount = count;
    for (std::size_t k = 0; k < weights.StepWeight.size(); ++k) {
        weights.StepWeight.at(k) = stepWeight_.at(k);
        weights.StepEnd.at(k) = stepEnd_.at(k);
    }
    progress.Value = ProgressOf(weights, jobPhase_, stepProgress_);
    return progress;
}

void LinkWorker::SetWeights(const ProgressWeights& weights) {
    for (std::size_t k = 0; k < weights.StepWeight.size(); ++k) {
        stepWeight_.at(k) = weights.StepWeight.at(k);
        stepEnd_.at(k) = weights.StepEnd.at(k);
    }
    stepCount_ = weights.StepCount;
    // Published last: a front end that sees a total finds the steps filled in.
    totalWeight_ = weights.TotalWeight;
}

LinkJobOutcome LinkWorker::TakeOutcome() {
    LinkJobOutcome outcome;
    outcome.Code = static_cast<LinkJob>(jobCode_.load());
    outcome.End = jobResult_;
    outcome.Exchange = jobExchange_;
    outcome.ErrorText = errorText_.Get();
    outcome.ErrorDetail = errorDetail_.Get();
    jobCode_ = 0;
    return outcome;
}

} // namespace tarnwick
