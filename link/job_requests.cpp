#include "link/czutchan.h"

#include "link/job_progress.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int EeAddressSpace = 0x10000;

// EEPROM ranges must fit the transfer buffer and the two address bytes of the EEPROM.
bool EeRangeFits(int address, int count) {
    return address >= 0 && count <= static_cast<int>(EeJobState::kBufferSize) &&
           static_cast<long long>(address) + std::max(count, 0) <= EeAddressSpace;
}

} // namespace

PostResult CZUTchan::PostJob(LinkJob code, const std::function<void()>& storeArguments) {
    if (!WorkerRunning()) {
        return PostResult::NoWorker;
    }
    if (JobPending != 0) {
        return PostResult::Busy;
    }
    JobCode = static_cast<int>(code);
    storeArguments();
    TotalWeight = -1;
    StepCount = 0;
    JobPhase = 0;
    JobPending = 1;
    SignalJobWaiters(); // a worker resting on a gone port ends the job at once
    return PostResult::Posted;
}

WaitResult CZUTchan::PostAndWait(LinkJob code, const std::function<void()>& storeArguments) {
    switch (PostJob(code, storeArguments)) {
    case PostResult::Posted:
        return WaitForJob();
    case PostResult::Busy:
        return WaitResult::Busy;
    case PostResult::NoWorker:
        return WaitResult::NoWorker;
    case PostResult::BadArguments:
        break;
    }
    return WaitResult::BadArguments;
}

void CZUTchan::SignalJobWaiters() {
    // Taking the lock orders this wake after a waiter's look at the words: a waiter either
    // saw the new value or is already waiting when the notice comes.
    const std::lock_guard guard(jobWaitLock_);
    jobWait_.notify_all();
}

WaitResult CZUTchan::WaitForJob() {
    {
        std::unique_lock guard(jobWaitLock_);
        jobWait_.wait(guard, [this] { return JobPending == 0 || Connected == 0; });
    }
    if (JobPending != 0) {
        return WaitResult::NotConnected;
    }
    return JobResult != JobEnd::Succeeded ? WaitResult::JobFailed : WaitResult::Succeeded;
}

bool CZUTchan::WaitForJobEnd(std::chrono::milliseconds timeout) {
    std::unique_lock guard(jobWaitLock_);
    return jobWait_.wait_for(guard, timeout, [this] { return JobPending == 0; });
}

PostResult CZUTchan::RequestReadHead() {
    return PostJob(LinkJob::ReadHead, [] {});
}

PostResult CZUTchan::RequestUpload(FirmwareFile firmware) {
    return PostJob(LinkJob::Upload, [&] { upload_.Firmware = std::move(firmware); });
}

PostResult CZUTchan::RequestDownload() {
    return PostJob(LinkJob::Download, [] {});
}

LoadedByte CZUTchan::RequestLoadByte(int address) {
    LoadedByte loaded;
    loaded.Result = PostAndWait(LinkJob::LoadByte, [&] { MemAddress = address; });
    if (loaded.Result == WaitResult::Succeeded) {
        loaded.Value = static_cast<std::uint8_t>(MemValue & 0xFF);
    }
    return loaded;
}

WaitResult CZUTchan::RequestStoreByte(int address, int value) {
    // The value travels in a field of its own: the worker's idle refresh of the monitored
    // byte writes MemValue and could replace it before the job starts.
    return PostAndWait(LinkJob::StoreByte, [&] {
        MemAddress = address;
        block_.StoreValue = value;
        MemValue = value;
    });
}

PostResult CZUTchan::RequestEeDownload(int address, int count) {
    if (!EeRangeFits(address, count)) {
        return PostResult::BadArguments;
    }
    return PostJob(LinkJob::EeDownload, [&] {
        ee_.RangeAddress = address;
        ee_.RangeLength = count;
    });
}

PostResult CZUTchan::RequestEeUpload(int address, int count, FileContents file) {
    if (!EeRangeFits(address, count)) {
        return PostResult::BadArguments;
    }
    return PostJob(LinkJob::EeUpload, [&] {
        ee_.RangeAddress = address;
        ee_.RangeLength = count;
        ee_.File = std::move(file);
    });
}

WaitResult CZUTchan::RequestWriteBlock(int address, std::span<const std::uint8_t> data) {
    if (address < 0 || data.size() > 255) {
        return WaitResult::BadArguments;
    }
    // The block is copied: a request that returns while its job stays pending (connection
    // lost) must not leave the worker pointing into the caller's memory.
    return PostAndWait(LinkJob::WriteBlock, [&] {
        block_.BlockAddress = address;
        block_.BlockLength = static_cast<int>(data.size());
        std::copy(data.begin(), data.end(), block_.BlockBuffer.begin());
    });
}

bool CZUTchan::WithdrawJob() {
    if (!CutJob(1)) {
        return false;
    }
    JobPending = 0;
    SignalJobWaiters();
    return true;
}

JobProgress CZUTchan::GetProgress() const {
    JobProgress progress;
    if (JobPending == 0) {
        return progress;
    }
    if (Connected == 0) {
        progress.State = ProgressState::NotConnected;
        return progress;
    }
    progress.State = ProgressState::Running;
    const int total = TotalWeight;
    const int count = StepCount;
    if (total <= 0 || count == 0) {
        return progress;
    }
    ProgressWeights weights;
    weights.TotalWeight = total;
    weights.StepCount = count;
    for (std::size_t k = 0; k < weights.StepWeight.size(); ++k) {
        weights.StepWeight.at(k) = StepWeight.at(k);
        weights.StepEnd.at(k) = StepEnd.at(k);
    }
    progress.Value = ProgressOf(weights, JobPhase, StepProgress);
    return progress;
}

void CZUTchan::SetWeights(const ProgressWeights& weights) {
    for (std::size_t k = 0; k < weights.StepWeight.size(); ++k) {
        StepWeight.at(k) = weights.StepWeight.at(k);
        StepEnd.at(k) = weights.StepEnd.at(k);
    }
    StepCount = weights.StepCount;
    // Published last: a front end that sees a total finds the steps filled in.
    TotalWeight = weights.TotalWeight;
}

LinkJobOutcome CZUTchan::TakeJobOutcome() {
    LinkJobOutcome outcome;
    outcome.Code = static_cast<LinkJob>(JobCode.load());
    outcome.End = JobResult;
    outcome.Exchange = JobExchange;
    outcome.ErrorText = ErrorText.Get();
    outcome.ErrorDetail = ErrorDetail.Get();
    JobCode = 0;
    return outcome;
}

} // namespace tarnwick
