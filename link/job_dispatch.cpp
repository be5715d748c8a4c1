#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/speed_setting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace tarnwick {

namespace {

constexpr int MaxStepFailures = 3;

std::string ByteJobErrorText(bool load, JobEnd end, int address) {
    const char* step = end == JobEnd::AddressRefused ? ByteStepAddress
                       : load                        ? ByteStepLoad
                                                     : ByteStepStore;
    std::array<char, 96> text{};
    (void)std::snprintf(text.data(), text.size(), "%s <0x%04x> - %s", step, address,
                        ByteStepFailed);
    return text.data();
}

} // namespace

const std::array<CZUTchan::JobRow, 8> CZUTchan::kJobRows{{
    {LinkJob::ReadHead, nullptr, nullptr},
    {LinkJob::Upload, &CZUTchan::RunUploadPhase, nullptr},
    {LinkJob::Download, &CZUTchan::RunDownloadPhase, nullptr},
    {LinkJob::EeDownload, &CZUTchan::RunEeDownloadPhase, nullptr},
    {LinkJob::EeUpload, &CZUTchan::RunEeUploadPhase, nullptr},
    {LinkJob::LoadByte, nullptr, &CZUTchan::RunLoadByteJob},
    {LinkJob::StoreByte, nullptr, &CZUTchan::RunStoreByteJob},
    {LinkJob::WriteBlock, nullptr, &CZUTchan::RunBlockJob},
}};

const CZUTchan::JobRow* CZUTchan::JobRowOf(LinkJob code) {
    const auto row = std::find_if(kJobRows.begin(), kJobRows.end(),
                                  [code](const JobRow& r) { return r.Code == code; });
    return row != kJobRows.end() ? &*row : nullptr;
}

// Every change of JobPhase is claimed by compare-and-swap: the worker moves a job from the
// phase it runs to the next one and finally to JobPhaseEnded, while whoever takes a job away
// (WithdrawJob in phase 0 or 1, StopWorker and the keep-alive at any phase, CutJob) moves it
// to JobPhaseWithdrawn. Exactly one side wins each hand-over, and the loser leaves the job
// block alone: a withdrawn job never gets past its head read, a job cut by a stop never
// writes its own result over the stop's, and the job arguments, read only after phase 2 is
// claimed, always belong to the job that runs.
bool CZUTchan::ClaimJobPhase(int from, int to) {
    return from >= 0 && JobPhase.compare_exchange_strong(from, to);
}

bool CZUTchan::CutJob(int lastPhase) {
    int phase = JobPhase;
    while (JobPending != 0 && phase >= 0 && phase <= lastPhase) {
        if (JobPhase.compare_exchange_weak(phase, JobPhaseWithdrawn)) {
            return true;
        }
    }
    return false;
}

void CZUTchan::ShowPhase(const char* text) {
    PhaseText.Set(text);
    if (settings_.PhaseTrace) {
        settings_.PhaseTrace(text);
    }
}

void CZUTchan::EndJob(JobEnd end, std::string_view detail, std::string_view text, int exchange) {
    if (end != JobEnd::Succeeded) {
        (void)NoticePortGone();
    }
    // A job that was taken away (a stop, a withdrawal) belongs to whoever took it.
    if (!ClaimJobPhase(JobPhase, JobPhaseEnded)) {
        return;
    }
    ErrorDetail.Set(detail);
    ErrorText.Set(text);
    JobResult = end;
    JobExchange = exchange;
    JobPending = 0;
    SignalJobWaiters();
}

// The progress of a finished step is cleared before the phase moves on, so that a front end
// never adds it to the steps before the next one.
bool CZUTchan::AdvancePhase(int next) {
    StepProgress = 0;
    return ClaimJobPhase(JobPhase, next);
}

bool CZUTchan::StepOutcome(bool done, const char* failureText) {
    if (done) {
        return AdvancePhase(JobPhase + 1);
    }
    ++StepRetries;
    // A step on a device that has gone fails at once: no retry can reach the unit.
    if (StepRetries > MaxStepFailures || DeviceGone()) {
        EndJob(JobEnd::StepFailed, TraceText(), failureText);
    }
    return false;
}

void CZUTchan::DispatchJob() {
    if (Connected == 0) {
        return;
    }
    if (JobPhase == JobPhaseWaiting) {
        StepRetries = 0;
        if (!ClaimJobPhase(JobPhaseWaiting, JobPhaseHeadRead)) {
            return;
        }
        ErrorText.Clear();
        ErrorDetail.Clear();
    }
    const JobRow* job = JobRowOf(static_cast<LinkJob>(JobCode.load()));
    if (JobPhase == JobPhaseHeadRead) {
        if (job == nullptr || job->RunShort != nullptr) {
            // The short jobs, and codes without a job, which end at once so that an unknown
            // request never blocks the worker.
            if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
                if (job != nullptr) {
                    (this->*job->RunShort)();
                } else {
                    EndJob(JobEnd::None, {}, {});
                }
            }
            return;
        }
        if (!RunHeadPhase()) {
            return;
        }
    }
    if (JobPhase < JobPhaseHeadDone) {
        return;
    }
    if (job == nullptr || job->RunPhase == nullptr) {
        // A head read's job ends with it.
        EndJob(job != nullptr ? JobEnd::Succeeded : JobEnd::None, {}, {});
        return;
    }
    while (JobPending != 0 && StopRequested == 0) {
        const int phase = JobPhase;
        if (phase < JobPhaseHeadDone) {
            return; // taken away, or ended
        }
        if (phase % 2 == 0) {
            StepRetries = 0;
            StepProgress = 0;
            if (!ClaimJobPhase(phase, phase + 1)) {
                return;
            }
            continue;
        }
        if (!(this->*job->RunPhase)(phase)) {
            return;
        }
    }
}

bool CZUTchan::RunHeadPhase() {
    ShowPhase(PhaseReadHead);
    const HeadRead result = ReadDeviceHead();
    if (StopRequested != 0 || JobPhase != JobPhaseHeadRead) {
        // Stopping, or the front end withdrew the job during its head read: nothing more is
        // done for it, and nothing of it is reported.
        return false;
    }
    if (result == HeadRead::Read) {
        return ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone);
    }
    if (DeviceGone()) {
        // Whichever command found the device gone (a speed change's too), the head read
        // failed on the line, and no retry can reach the unit.
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobEnd::HeadFailed, TraceText(), ErrorReadHead);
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
    if (++StepRetries > MaxStepFailures && ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
        EndJob(JobEnd::HeadFailed, TraceText(), ErrorReadHead);
    }
    return false;
}

void CZUTchan::RunByteJob(bool load) {
    if (!load) {
        MemValue = block_.StoreValue.load();
    }
    const JobEnd end = load ? LoadMonitored() : StoreMonitored();
    if (end == JobEnd::Succeeded) {
        EndJob(end, {}, {});
    } else {
        EndJob(end, TraceText(), ByteJobErrorText(load, end, MemAddress));
    }
}

void CZUTchan::RunBlockJob() {
    const BlockEnd block = RunWriteBlockJob();
    EndJob(block.End, {}, {}, block.Exchange);
}

// Writes the request's block at its address, cut at the end of the firmware information block. A
// block that crosses a page border is written page by page, since one block write reaches
// only the page it starts in.
CZUTchan::BlockEnd CZUTchan::RunWriteBlockJob() {
    const int opened = SendCmdU8(kCmdPrepare, kPrepareProgramming);
    if (opened != 0) {
        return {JobEnd::BlockNotOpened, opened};
    }
    const long long end =
        static_cast<long long>(Image_.Length) + static_cast<long long>(kFirmwareInfoSize);
    long long length = block_.BlockLength;
    if (block_.BlockAddress + length > end) {
        length = end - block_.BlockAddress;
    }
    if (block_.BlockAddress >= end || length <= 0) {
        return {JobEnd::Succeeded, 0};
    }
    const int pageSize = Head_.PageSize > 0 ? Head_.PageSize : 256;
    long long done = 0;
    while (done < length) {
        const long long address = block_.BlockAddress + done;
        const long long room = pageSize - address % pageSize;
        const long long count = std::min(room, length - done);
        const int written = PacedWhenCommitting(kCommittingPageTimeoutMs, [&] {
            return WriteBlock(static_cast<std::uint32_t>(address),
                              block_.Block().subspan(static_cast<std::size_t>(done),
                                                     static_cast<std::size_t>(count)));
        });
        if (written != 0) {
            return {JobEnd::BlockFailed, 0};
        }
        done += count;
    }
    return {JobEnd::Succeeded, 0};
}

} // namespace tarnwick
