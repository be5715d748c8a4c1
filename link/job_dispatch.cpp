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

std::string ByteJobErrorText(bool load, int result, int address) {
    const char* step = result == JobResultAddressRefused ? ByteStepAddress
                       : load                            ? ByteStepLoad
                                                         : ByteStepStore;
    std::array<char, 96> text{};
    (void)std::snprintf(text.data(), text.size(), "%s <0x%04x> - %s", step, address,
                        ByteStepFailed);
    return text.data();
}

bool IsPhasedJob(LinkJob code) {
    return code == LinkJob::ReadHead || code == LinkJob::Upload || code == LinkJob::Download ||
           code == LinkJob::EeDownload || code == LinkJob::EeUpload;
}

} // namespace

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

void CZUTchan::EndJob(int result, std::string_view detail, std::string_view text) {
    if (result != JobResultSuccess) {
        (void)NoticePortGone();
    }
    // A job that was taken away (a stop, a withdrawal) belongs to whoever took it.
    if (!ClaimJobPhase(JobPhase, JobPhaseEnded)) {
        return;
    }
    ErrorDetail.Set(detail);
    ErrorText.Set(text);
    JobResult = result;
    JobPending = 0;
    SignalJobWaiters();
}

// The progress of a finished step is cleared before the phase moves on, so that a front end
// never adds it to the steps before the next one.
bool CZUTchan::AdvancePhase(int next) {
    StepProgress = 0;
    return ClaimJobPhase(JobPhase, next);
}

bool CZUTchan::StepOutcome(int result, const char* failureText) {
    if (result == 0) {
        return AdvancePhase(JobPhase + 1);
    }
    if (result != 2) {
        ++StepRetries;
    }
    // A step on a device that has gone fails at once: no retry can reach the unit.
    if (result == 2 || StepRetries > MaxStepFailures || DeviceGone()) {
        EndJob(JobResultStepFailed, TraceText(), failureText);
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
    if (JobPhase == JobPhaseHeadRead) {
        const auto code = static_cast<LinkJob>(JobCode.load());
        if (!IsPhasedJob(code)) {
            // The short jobs, and codes without a job, which end at once so that an unknown
            // request never blocks the worker.
            if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
                RunShortJob(static_cast<LinkJob>(JobCode.load()));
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
    const auto code = static_cast<LinkJob>(JobCode.load());
    if (code == LinkJob::ReadHead) {
        EndJob(JobResultSuccess, {}, {});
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
        bool goOn = false;
        switch (code) {
        case LinkJob::Upload:
            goOn = RunUploadPhase(phase);
            break;
        case LinkJob::Download:
            goOn = RunDownloadPhase(phase);
            break;
        case LinkJob::EeDownload:
            goOn = RunEeDownloadPhase(phase);
            break;
        case LinkJob::EeUpload:
            goOn = RunEeUploadPhase(phase);
            break;
        default:
            EndJob(JobResultNone, {}, {});
            break;
        }
        if (!goOn) {
            return;
        }
    }
}

bool CZUTchan::RunHeadPhase() {
    ShowPhase(PhaseReadHead);
    const int result = ReadDeviceHead();
    if (StopRequested != 0 || JobPhase != JobPhaseHeadRead) {
        // Stopping, or the front end withdrew the job during its head read: nothing more is
        // done for it, and nothing of it is reported.
        return false;
    }
    if (result == 0) {
        return ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone);
    }
    if (DeviceGone()) {
        // Whichever command found the device gone (a speed change's too), the head read
        // failed on the line, and no retry can reach the unit.
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobResultHeadFailed, TraceText(), ErrorReadHead);
        }
        return false;
    }
    if (result == 3) {
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobResultHeadFailed, ErrorBootloaderVerify, ErrorBootloaderVerify);
        }
        return false;
    }
    if (result == kHeadRateRefused || result == kHeadRateSilent) {
        // Not retried: the same rate would fail the same way.
        const int baud = BaudOfSpeedCode(settings_.SpeedCode);
        const std::string detail = "SpeedCode " + std::to_string(settings_.SpeedCode);
        if (result == kHeadRateSilent) {
            // The unit may sit at the rate it cannot serve: it is looked for again as after
            // a lost unit, at the rate it starts at. Done before the job ends, so that whoever
            // sees the failure already sees the unit gone.
            ResetLinkState();
        }
        if (ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
            EndJob(JobResultHeadFailed, detail,
                   result == kHeadRateRefused ? RateRefusedText(baud) : RateSilentText(baud));
        }
        return false;
    }
    if (++StepRetries > MaxStepFailures && ClaimJobPhase(JobPhaseHeadRead, JobPhaseHeadDone)) {
        EndJob(JobResultHeadFailed, TraceText(), ErrorReadHead);
    }
    return false;
}

void CZUTchan::RunShortJob(LinkJob code) {
    switch (code) {
    case LinkJob::LoadByte:
    case LinkJob::StoreByte: {
        const bool load = code == LinkJob::LoadByte;
        if (!load) {
            MemValue = block_.StoreValue.load();
        }
        const int result = load ? LoadMonitored() : StoreMonitored();
        if (result == 0) {
            EndJob(result, {}, {});
        } else {
            EndJob(result, TraceText(), ByteJobErrorText(load, result, MemAddress));
        }
        break;
    }
    case LinkJob::WriteBlock:
        EndJob(RunWriteBlockJob(), {}, {});
        break;
    default:
        EndJob(JobResultNone, {}, {});
        break;
    }
}

// Writes the request's block at its address, cut at the end of the firmware information block. A
// block that crosses a page border is written page by page, since one block write reaches
// only the page it starts in.
int CZUTchan::RunWriteBlockJob() {
    const int opened = SendCmdU8(kCmdPrepare, kPrepareProgramming);
    if (opened != 0) {
        return opened;
    }
    const long long end =
        static_cast<long long>(Image_.Length) + static_cast<long long>(kFirmwareInfoSize);
    long long length = block_.BlockLength;
    if (block_.BlockAddress + length > end) {
        length = end - block_.BlockAddress;
    }
    if (block_.BlockAddress >= end || length <= 0) {
        return JobResultSuccess;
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
            return JobResultHeadFailed;
        }
        done += count;
    }
    return JobResultSuccess;
}

} // namespace tarnwick
