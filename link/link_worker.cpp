#include "link/czutchan.h"

#include "link/bootloader_protocol.h"

#include <ctime>
#include <limits>
#include <system_error>

namespace tarnwick {

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CZUTchan::CZUTchan() {
    std::minstd_rand constructorRandom(static_cast<unsigned>(std::time(nullptr) % 0x7FFF) + 1U);
    SeedOffset = std::uniform_int_distribution<int>(0, 32767)(constructorRandom);
    ResetLinkState();
}

CZUTchan::~CZUTchan() {
    (void)StopWorker();
    if (ThreadHandle.joinable()) {
        // Every wait of the worker ends once the port is cancelled, so this join ends;
        // leaving the thread running would let it use a destroyed object.
        ThreadHandle.join();
    }
}

void CZUTchan::ResetLinkState() {
    PollCount = 0;
    Connected = 0;
    exchange_.Close();
    Head_.HwTableStatus = -1;
    Head_.FirmwareState = -1;
    Head_.CommandSet = -1;
    SignalJobWaiters();
}

void CZUTchan::ReleaseJobTexts() {
    upload_.Firmware = FirmwareFile{};
    ee_.File = FileContents{};
}

StartResult CZUTchan::StartWorker(std::unique_ptr<SerialTransport> transport,
                                  const std::string& name) {
    if (WorkerRunning()) {
        return StartResult::AlreadyRunning;
    }
    if (AttachPort(std::move(transport), name)) {
        return StartResult::NoPort;
    }
    return StartWorker();
}

StartResult CZUTchan::StartWorker() {
    if (!PortHandle) {
        return StartResult::NoPort;
    }
    if (WorkerRunning()) {
        return StartResult::AlreadyRunning;
    }
    SavedTimeout = PortHandle->ReadTimeoutMs();
    SetTimeout(kConnectTimeoutMs);
    (void)PortHandle->KeepLine();

    ResetLinkState();
    // A worker started again on a port whose device has gone finds it gone at once.
    PortGone = PortHandle->Vanished() ? 1 : 0;
    JobPending = 0;
    JobResult = JobEnd::None;
    JobExchange = 0;
    JobCode = 0;
    ReleaseJobTexts();
    StopRequested = 0;
    {
        std::lock_guard guard(workerLock_);
        workerEnded_ = false;
    }
    try {
        ThreadHandle = std::thread([this] {
            (void)WorkerMain();
            WorkerEnded();
        });
    } catch (const std::system_error&) {
        return StartResult::ThreadFailed;
    }
    return StartResult::Started;
}

void CZUTchan::WorkerEnded() {
    std::lock_guard guard(workerLock_);
    workerEnded_ = true;
    workerDone_.notify_all();
}

StopResult CZUTchan::StopWorker() {
    if (!WorkerRunning()) {
        return StopResult::Stopped;
    }
    // The pending job is cut by the same compare-and-swap on JobPhase that the worker uses
    // to end it: when the worker has claimed the end first, its texts are left alone until
    // it has stopped; otherwise the worker writes nothing more of it.
    const bool cut = CutJob(std::numeric_limits<int>::max());
    if (cut) {
        ErrorText.Clear();
        ErrorDetail.Set("Running process broken");
        JobResult = JobEnd::None;
        JobExchange = 0;
        JobPending = 0;
        SignalJobWaiters();
    }
    StopRequested = 1;
    SignalJobWaiters(); // a worker resting on a gone port waits for this
    // Ends the wait of any read or write in progress, so the worker sees the request
    // within a few milliseconds instead of after its timeouts and retries.
    if (PortHandle) {
        PortHandle->SetCancelled(true);
    }
    {
        std::unique_lock guard(workerLock_);
        if (!workerDone_.wait_for(guard, std::chrono::milliseconds(kStopDeadlineMs),
                                  [this] { return workerEnded_; })) {
            if (!cut) {
                ErrorDetail.Clear();
            }
            ErrorText.Set("Deathlock - com thread closing failed");
            return StopResult::StillRunning;
        }
    }
    ThreadHandle.join();
    if (PortHandle) {
        PortHandle->SetCancelled(false);
    }
    if (!cut) {
        ErrorDetail.Clear();
        ErrorText.Clear();
    }

    // The leave command is sent as at a connection's start: nothing of the session is
    // still awaited, and its answer is not judged.
    exchange_.Close();
    (void)SendCmd(kCmdLeave);
    exchange_.RestartCount();
    SleepMs(kRetryPauseMs);
    if (PortHandle) {
        PortHandle->SetReadTimeout(SavedTimeout);
        (void)PortHandle->RestoreLine();
    }
    CurrentTimeout = -1;

    Connected = 0;
    JobPending = 0;
    JobResult = JobEnd::None;
    JobExchange = 0;
    JobCode = 0;
    ReleaseJobTexts();
    SignalJobWaiters();
    return StopResult::Stopped;
}

int CZUTchan::WorkerMain() {
    WorkerRandom.seed(static_cast<unsigned>((std::time(nullptr) + SeedOffset) % 32767) + 1U);
    while (StopRequested == 0) {
        if (NoticePortGone()) {
            RestOnGonePort();
            break;
        }
        if (Connected == 0) {
            PhaseText.Set("Connecting ZUT");
            TryConnect();
        }
        if (Connected != 0 && JobPending == 0) {
            SleepMs(5);
            KeepAlive();
            (void)LoadMonitored();
        }
        if (JobPending != 0) {
            DispatchJob();
        }
    }
    return 0;
}

void CZUTchan::TryConnect() {
    SetTimeout(kConnectTimeoutMs);
    std::uint8_t byte = 0;
    if (ReadByte(byte) == 1) {
        const std::array<std::uint8_t, 1> one{byte};
        Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Raw, one);
        if (byte != kAnnounceByte) {
            return;
        }
        WriteByte(kPingByte);
        SleepMs(1);
        if (SendCmd(kCmdConnect) != 0) {
            return;
        }
        // Taken only as the first acknowledged frame since the sequence last started.
        if (exchange_.SeqCounter() != 1) {
            return;
        }
    } else {
        PollCount = PollCount + 1;
        const int polls = PollCount;
        if (polls < 200 || polls % 100 != 0) {
            return;
        }
        if (Ping() != 0) {
            return;
        }
        SleepMs(1);
        if (SendCmd(kCmdConnect) != 0) {
            return;
        }
    }
    // From here on answers are taken only for the request they answer, counted from the
    // index of the acknowledge that opened the connection.
    exchange_.Open(exchange_.RxIndex());
    // The connected timeout is in force before anyone who sees Connected looks at the port.
    SetTimeout(kConnectedTimeoutMs);
    Connected = 1;
    SignalJobWaiters();
}

bool CZUTchan::WaitForConnection(std::chrono::milliseconds timeout) {
    std::unique_lock guard(jobWaitLock_);
    return jobWait_.wait_for(guard, timeout, [this] { return Connected != 0; });
}

bool CZUTchan::Configure(LinkSettings settings) {
    if (WorkerRunning()) {
        return false;
    }
    settings_ = std::move(settings);
    return true;
}

LinkState CZUTchan::State() const {
    LinkState state;
    state.Connected = Connected != 0;
    state.PortGone = PortGone != 0;
    state.JobPending = JobPending != 0;
    state.JobCode = static_cast<LinkJob>(JobCode.load());
    state.JobPhase = JobPhase;
    state.JobResult = JobResult;
    state.JobExchange = JobExchange;
    state.StepRetries = StepRetries;
    state.PhaseText = PhaseText.Get();
    state.ErrorText = ErrorText.Get();
    state.ErrorDetail = ErrorDetail.Get();
    return state;
}

void CZUTchan::KeepAlive() {
    // One ping lost or garbled on the line is not yet a lost unit: it is pinged once more,
    // and only a unit that misses that too counts as gone.
    if (Ping() == 0 || Ping() == 0) {
        return;
    }
    if (CutJob(std::numeric_limits<int>::max())) {
        JobResult = JobEnd::None;
        JobExchange = 0;
        JobPending = 0;
    }
    ResetLinkState();
}

} // namespace tarnwick
