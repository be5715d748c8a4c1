#include "link/link_worker.h"

#include "link/bootloader_protocol.h"
#include "link/link_timeouts.h"
#include "link/sleep_ms.h"

#include <ctime>
#include <limits>
#include <system_error>

namespace tarnwick {

LinkWorker::LinkWorker(PortExchange& port, const LinkSettings& settings)
    : port_(port), settings_(settings), commands_(port, unit_.Head),
      headReader_(commands_, unit_, settings) {
    std::minstd_rand constructorRandom(static_cast<unsigned>(std::time(nullptr) % 0x7FFF) + 1U);
    seedOffset_ = std::uniform_int_distribution<int>(0, 32767)(constructorRandom);
    ResetLinkState();
}

LinkWorker::~LinkWorker() {
    (void)Stop();
    if (thread_.joinable()) {
        // Every wait of the worker ends once the port is cancelled, so this join ends;
        // leaving the thread running would let it use a destroyed object.
        thread_.join();
    }
}

void LinkWorker::ResetLinkState() {
    pollCount_ = 0;
    connected_ = 0;
    port_.Exchange().Close();
    unit_.Head.HwTableStatus = -1;
    unit_.Head.FirmwareState = -1;
    unit_.Head.CommandSet = -1;
    SignalJobWaiters();
}

void LinkWorker::ReleaseJob() {
    const std::lock_guard guard(jobLock_);
    job_.reset();
}

void LinkWorker::PortClosed() {
    portGone_ = 0;
    unit_.Head.HwTableStatus = -1;
}

void LinkWorker::SetErrorTexts(std::string_view text, std::string_view detail) {
    errorText_.Set(text);
    errorDetail_.Set(detail);
}

StartResult LinkWorker::Start() {
    SerialPort* serial = port_.Serial();
    if (serial == nullptr) {
        return StartResult::NoPort;
    }
    if (Running()) {
        return StartResult::AlreadyRunning;
    }
    savedTimeout_ = serial->ReadTimeoutMs();
    port_.SetTimeout(kConnectTimeoutMs);
    (void)serial->KeepLine();

    ResetLinkState();
    // A worker started again on a port whose device has gone finds it gone at once.
    portGone_ = serial->Vanished() ? 1 : 0;
    jobPending_ = 0;
    jobResult_ = JobEnd::None;
    jobExchange_ = 0;
    jobCode_ = 0;
    ReleaseJob();
    port_.ClearStop();
    {
        std::lock_guard guard(workerLock_);
        workerEnded_ = false;
    }
    try {
        thread_ = std::thread([this] {
            Main();
            Ended();
        });
    } catch (const std::system_error&) {
        return StartResult::ThreadFailed;
    }
    return StartResult::Started;
}

void LinkWorker::Ended() {
    std::lock_guard guard(workerLock_);
    workerEnded_ = true;
    workerDone_.notify_all();
}

StopResult LinkWorker::Stop() {
    if (!Running()) {
        return StopResult::Stopped;
    }
    // The pending job is cut by the same compare-and-swap on JobPhase that the worker uses
    // to end it: when the worker has claimed the end first, its texts are left alone until
    // it has stopped; otherwise the worker writes nothing more of it.
    const bool cut = CutJob(std::numeric_limits<int>::max());
    if (cut) {
        errorText_.Clear();
        errorDetail_.Set("Running process broken");
        jobResult_ = JobEnd::None;
        jobExchange_ = 0;
        jobPending_ = 0;
        SignalJobWaiters();
    }
    port_.RequestStop();
    SignalJobWaiters(); // a worker resting on a gone port waits for this
    // Ends the wait of any read or write in progress, so the worker sees the request
    // within a few milliseconds instead of after its timeouts and retries.
    if (SerialPort* serial = port_.Serial(); serial != nullptr) {
        serial->SetCancelled(true);
    }
    {
        std::unique_lock guard(workerLock_);
        if (!workerDone_.wait_for(guard, std::chrono::milliseconds(kStopDeadlineMs),
                                  [this] { return workerEnded_; })) {
            if (!cut) {
                errorDetail_.Clear();
            }
            errorText_.Set("Deathlock - com thread closing failed");
            return StopResult::StillRunning;
        }
    }
    thread_.join();
    if (SerialPort* serial = port_.Serial(); serial != nullptr) {
        serial->SetCancelled(false);
    }
    if (!cut) {
        errorDetail_.Clear();
        errorText_.Clear();
    }

    // The leave command is sent as at a connection's start: nothing of the session is
    // still awaited, and its answer is not judged.
    port_.Exchange().Close();
    (void)commands_.SendCmd(kCmdLeave);
    port_.Exchange().RestartCount();
    SleepMs(kRetryPauseMs);
    if (SerialPort* serial = port_.Serial(); serial != nullptr) {
        serial->SetReadTimeout(savedTimeout_);
        (void)serial->RestoreLine();
    }
    port_.ForgetTimeout();

    connected_ = 0;
    jobPending_ = 0;
    jobResult_ = JobEnd::None;
    jobExchange_ = 0;
    jobCode_ = 0;
    ReleaseJob();
    SignalJobWaiters();
    return StopResult::Stopped;
}

void LinkWorker::Main() {
    random_.seed(static_cast<unsigned>((std::time(nullptr) + seedOffset_) % 32767) + 1U);
    while (!port_.StopRequested()) {
        if (NoticePortGone()) {
            RestOnGonePort();
            break;
        }
        if (connected_ == 0) {
            phaseText_.Set("Connecting ZUT");
            TryConnect();
        }
        if (connected_ != 0 && jobPending_ == 0) {
            SleepMs(5);
            KeepAlive();
            std::uint8_t value = 0;
            if (commands_.LoadMonitored(static_cast<std::uint32_t>(monitored_.Address.load()),
                                        value) == JobEnd::Succeeded) {
                monitored_.Value = value;
            }
        }
        if (jobPending_ != 0) {
            DispatchJob();
        }
    }
}

void LinkWorker::TryConnect() {
    port_.SetTimeout(kConnectTimeoutMs);
    std::uint8_t byte = 0;
    if (port_.ReadByte(byte)) {
        const std::array<std::uint8_t, 1> one{byte};
        port_.Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Raw, one);
        if (byte != kAnnounceByte) {
            return;
        }
        port_.WriteByte(kPingByte);
        SleepMs(1);
        if (commands_.SendCmd(kCmdConnect) != ExchangeResult::Answered) {
            return;
        }
        // Taken only as the first acknowledged frame since the sequence last started.
        if (port_.Exchange().SeqCounter() != 1) {
            return;
        }
    } else {
        pollCount_ = pollCount_ + 1;
        const int polls = pollCount_;
        if (polls < 200 || polls % 100 != 0) {
            return;
        }
        if (port_.Ping() != ExchangeResult::Answered) {
            return;
        }
        SleepMs(1);
        if (commands_.SendCmd(kCmdConnect) != ExchangeResult::Answered) {
            return;
        }
    }
    // From here on answers are taken only for the request they answer, counted from the
    // index of the acknowledge that opened the connection.
    port_.Exchange().Open(port_.Exchange().RxIndex());
    // The connected timeout is in force before anyone who sees Connected looks at the port.
    port_.SetTimeout(kConnectedTimeoutMs);
    connected_ = 1;
    SignalJobWaiters();
}

bool LinkWorker::WaitForConnection(std::chrono::milliseconds timeout) {
    std::unique_lock guard(jobWaitLock_);
    return jobWait_.wait_for(guard, timeout, [this] { return connected_ != 0; });
}

LinkState LinkWorker::State() const {
    LinkState state;
    state.Connected = connected_ != 0;
    state.PortGone = portGone_ != 0;
    state.JobPending = jobPending_ != 0;
    state.JobCode = static_cast<LinkJob>(jobCode_.load());
    state.JobPhase = jobPhase_;
    state.JobResult = jobResult_;
    state.JobExchange = jobExchange_;
    state.StepRetries = stepRetries_;
    state.PhaseText = phaseText_.Get();
    state.ErrorText = errorText_.Get();
    state.ErrorDetail = errorDetail_.Get();
    return state;
}

void LinkWorker::KeepAlive() {
    // One ping lost or garbled on the line is not yet a lost unit: it is pinged once more,
    // and only a unit that misses that too counts as gone.
    if (port_.Ping() == ExchangeResult::Answered || port_.Ping() == ExchangeResult::Answered) {
        return;
    }
    if (CutJob(std::numeric_limits<int>::max())) {
        jobResult_ = JobEnd::None;
        jobExchange_ = 0;
        jobPending_ = 0;
    }
    ResetLinkState();
}

// A read or write that finds the device gone (EIO, ENXIO, a hang-up) marks the transport
// vanished for good: no unit can be reached through it any more, so the link stops at the
// exchange that found it instead of retrying and timing out against a dead descriptor.
bool LinkWorker::NoticePortGone() {
    if (!port_.DeviceGone()) {
        return false;
    }
    if (portGone_ == 0) {
        // Raised before any job ends, so that whoever sees the job's end sees the port gone.
        ResetLinkState();
        portGone_ = 1;
        SignalJobWaiters();
    }
    return true;
}

void LinkWorker::RestOnGonePort() {
    std::unique_lock guard(jobWaitLock_);
    while (!port_.StopRequested()) {
        jobWait_.wait(guard, [this] { return port_.StopRequested() || jobPending_ != 0; });
        if (CutJob(std::numeric_limits<int>::max())) {
            errorText_.Clear();
            errorDetail_.Clear();
            jobResult_ = JobEnd::None;
            jobExchange_ = 0;
            jobPending_ = 0;
            jobWait_.notify_all();
        }
    }
}

} // namespace tarnwick
