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

int CZUTchan::PostJob(LinkJob code, const std::function<void()>& storeArguments) {
    if (!WorkerRunning()) {
        return RequestNoWorker;
    }
    if (JobPending != 0) {
        return RequestBusy;
    }
    JobCode = static_cast<int>(code);
    storeArguments();
    TotalWeight = -1;
    StepCount = 0;
    JobPhase = 0;
    JobPending = 1;
    SignalJobWaiters(); // a worker resting on a gone port ends the job at once
    return RequestPosted;
}

void CZUTchan::SignalJobWaiters() {
    // Taking the lock orders this wake after a waiter's look at the words: a waiter either
    // saw the new value or is already waiting when the notice comes.
    const std::lock_guard guard(jobWaitLock_);
    jobWait_.notify_all();
}

int CZUTchan::WaitForJob() {
    {
        std::unique_lock guard(jobWaitLock_);
        jobWait_.wait(guard, [this] { return JobPending == 0 || Connected == 0; });
    }
    if (JobPending != 0) {
        return RequestNotConnected;
    }
    return JobResult != 0 ? RequestJobFailed : RequestPosted;
}

bool CZUTchan::WaitForJobEnd(std::chrono::milliseconds timeout) {
    std::unique_lock guard(jobWaitLock_);
    return jobWait_.wait_for(guard, timeout, [this] { return JobPending == 0; });
}

int CZUTchan::RequestReadHead() {
    return PostJob(LinkJob::ReadHead, [] {});
}

int CZUTchan::RequestUpload(FirmwareFile firmware) {
    return PostJob(LinkJob::Upload, [&] { upload_.Firmware = std::move(firmware); });
}

int CZUTchan::RequestDownload() {
    return PostJob(LinkJob::Download, [] {});
}

int CZUTchan::RequestLoadByte(int address, int& value) {
    const int posted = PostJob(LinkJob::LoadByte, [&] { MemAddress = address; });
    if (posted != RequestPosted) {
        return posted;
    }
    const int result = WaitForJob();
    if (result == RequestPosted) {
        value = MemValue & 0xFF;
    }
    return result;
}

int CZUTchan::RequestStoreByte(int address, int value) {
    // The value travels in a field of its own: the worker's idle refresh of the monitored
    // byte writes MemValue and could replace it before the job starts.
    const int posted = PostJob(LinkJob::StoreByte, [&] {
        MemAddress = address;
        block_.StoreValue = value;
        MemValue = value;
    });
    return posted != RequestPosted ? posted : WaitForJob();
}

int CZUTchan::RequestEeDownload(int address, int count) {
    if (!EeRangeFits(address, count)) {
        return RequestBadArguments;
    }
    return PostJob(LinkJob::EeDownload, [&] {
        ee_.RangeAddress = address;
        ee_.RangeLength = count;
    });
}

int CZUTchan::RequestEeUpload(int address, int count, FileContents file) {
    if (!EeRangeFits(address, count)) {
        return RequestBadArguments;
    }
    return PostJob(LinkJob::EeUpload, [&] {
        ee_.RangeAddress = address;
        ee_.RangeLength = count;
        ee_.File = std::move(file);
    });
}

int CZUTchan::RequestWriteBlock(int address, std::span<const std::uint8_t> data) {
    if (address < 0 || data.size() > 255) {
        return RequestBadArguments;
    }
    // The block is copied: a request that returns while its job stays pending (connection
    // lost) must not leave the worker pointing into the caller's memory.
    const int posted = PostJob(LinkJob::WriteBlock, [&] {
        block_.BlockAddress = address;
        block_.BlockLength = static_cast<int>(data.size());
        std::copy(data.begin(), data.end(), block_.BlockBuffer.begin());
    });
    return posted != RequestPosted ? posted : WaitForJob();
}

bool CZUTchan::WithdrawJob() {
    if (!CutJob(1)) {
        return false;
    }
    JobPending = 0;
    SignalJobWaiters();
    return true;
}

int CZUTchan::GetProgress(int& overall, int& step) const {
    overall = 0;
    step = 0;
    if (JobPending == 0) {
        return 1;
    }
    if (Connected == 0) {
        return 2;
    }
    const int total = TotalWeight;
    const int count = StepCount;
    if (total <= 0 || count == 0) {
        return 0;
    }
    ProgressWeights weights;
    weights.TotalWeight = total;
    weights.StepCount = count;
    for (std::size_t k = 0; k < weights.StepWeight.size(); ++k) {
        weights.StepWeight.at(k) = StepWeight.at(k);
        weights.StepEnd.at(k) = StepEnd.at(k);
    }
    const Progress p = ProgressOf(weights, JobPhase, StepProgress);
    overall = p.Overall;
    step = p.Step;
    return 0;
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
    outcome.Result = JobResult;
    outcome.ErrorText = ErrorText.Get();
    outcome.ErrorDetail = ErrorDetail.Get();
    JobCode = 0;
    return outcome;
}

} // namespace tarnwick
