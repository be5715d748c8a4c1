#pragma once

#include "link/bootloader_commands.h"
#include "link/head_reader.h"
#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "link/job_progress.h"
#include "link/jobs/posted_job.h"
#include "link/link_results.h"
#include "link/link_settings.h"
#include "link/link_state.h"
#include "link/link_unit.h"
#include "link/port_exchange.h"
#include "link/shared_text.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

namespace tarnwick {

// The worker thread over a port: it finds the unit, keeps the connection alive, watches the
// monitored byte while idle and runs the job posted last, one step at a time. It owns the job
// block (the posted job, its phase, progress and end, the error texts) and what the link knows
// of the unit; the port is the front end's while no worker runs.
class LinkWorker final : private JobSteps {
public:
    static constexpr int kStopDeadlineMs = 1250;

    // settings are read by the worker while it runs; they do not change meanwhile.
    LinkWorker(PortExchange& port, const LinkSettings& settings);
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;
    ~LinkWorker() override; // stops the worker

    StartResult Start();
    // StillRunning: the worker did not end within kStopDeadlineMs.
    StopResult Stop();
    bool Running() const { return thread_.joinable(); }
    // The port was closed: whatever unit was behind it is unknown from now on.
    void PortClosed();
    // The texts a front end shows for a failure outside a job (a port that did not open).
    void SetErrorTexts(std::string_view text, std::string_view detail);

    // Posts job while none is pending; PostAndWait then waits for its end, or for the
    // connection's loss (the job stays pending).
    PostResult Post(std::shared_ptr<PostedJob> job);
    WaitResult PostAndWait(std::shared_ptr<PostedJob> job);
    bool Withdraw();
    bool WaitForJobEnd(std::chrono::milliseconds timeout);
    bool WaitForConnection(std::chrono::milliseconds timeout);
    JobProgress Progress() const;
    LinkJobOutcome TakeOutcome();
    LinkState State() const;
    bool Connected() const { return connected_ != 0; }

    const LinkUnit& Unit() const { return unit_; }
    // The commands the worker uses; the caller's only while no worker runs.
    BootloaderCommands& Commands() { return commands_; }

    // The worker's steps, run from the caller's own thread while no worker runs (tests):
    // one look for the unit, and the head read.
    void TryConnect();
    HeadRead ReadDeviceHead() { return headReader_.Read(); }
    int PollCount() const { return pollCount_; }
    LinkUnit& Unit() { return unit_; }
    MonitoredByte& Monitored() { return monitored_; }

private:
    // JobSteps.
    bool Stopping() const override { return port_.StopRequested(); }
    void ShowPhase(const char* text) override;
    void SetStepProgress(int units) override { stepProgress_ = units; }
    unsigned Random() override { return static_cast<unsigned>(random_()); }

    void ResetLinkState();
    void Main();
    void KeepAlive();
    // On a vanished device: the connection is dropped and PortGone raised, once; true then.
    bool NoticePortGone();
    // The worker's rest on a gone port: jobs posted meanwhile end as on a lost connection,
    // and nothing else is done until the stop.
    void RestOnGonePort();
    void Ended();
    void ReleaseJob();
    // Wakes the requests waiting for a job or a connection: called after JobPending or
    // Connected changed.
    void SignalJobWaiters();
    // The job the worker runs, and the phase it is in.
    std::shared_ptr<PostedJob> PostedNow();

    // One pass of the job dispatcher, while JobPending is 1.
    void DispatchJob();
    bool RunHeadPhase();
    // Applies what a step came to; false when the job ended or was taken away.
    bool Apply(PostedJob& job, const StepVerdict& verdict);
    bool ClaimJobPhase(int from, int to);
    // Takes the pending job away if its JobPhase is between 0 and lastPhase; true when this
    // call took it (its block is then the caller's to finish).
    bool CutJob(int lastPhase);
    void EndJob(JobEnd end, std::string_view detail, std::string_view text, int exchange = 0);
    // False when the job was taken away meanwhile.
    bool AdvancePhase(int next);
    void SetWeights(const ProgressWeights& weights);

    PortExchange& port_;
    const LinkSettings& settings_;
    LinkUnit unit_;
    BootloaderCommands commands_;
    HeadReader headReader_;
    MonitoredByte monitored_;

    // The read timeout in force when the worker started, put back when it stops; the line's
    // settings of that moment the port keeps itself (KeepLine, RestoreLine).
    int savedTimeout_ = 0;

    // Connection.
    std::atomic<int> connected_{0};
    std::atomic<int> portGone_{0};
    std::atomic<int> pollCount_{0};
    std::thread thread_;
    int seedOffset_ = 0;
    std::minstd_rand random_; // the worker's own, seeded by Main

    // Job block.
    std::mutex jobLock_; // the posted job's pointer: set by Post, taken by the dispatcher
    std::shared_ptr<PostedJob> job_;
    std::atomic<int> jobPending_{0};
    std::atomic<int> jobCode_{0};
    std::atomic<int> jobPhase_{0};
    SharedText phaseText_; // the worker rewrites it while a front end reads it
    std::atomic<int> stepRetries_{0};
    std::atomic<int> stepProgress_{0};
    std::atomic<int> totalWeight_{-1};
    std::atomic<int> stepCount_{0};
    std::array<std::atomic<int>, 10> stepWeight_{};
    std::array<std::atomic<int>, 10> stepEnd_{};
    bool weightsPublished_ = false; // the worker's own
    std::atomic<JobEnd> jobResult_{JobEnd::None};
    std::atomic<int> jobExchange_{0};
    SharedText errorDetail_;
    SharedText errorText_;

    std::mutex workerLock_;
    std::condition_variable workerDone_;
    bool workerEnded_ = false;
    std::mutex jobWaitLock_;
    std::condition_variable jobWait_;
};

} // namespace tarnwick
