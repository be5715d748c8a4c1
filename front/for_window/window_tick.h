#pragma once

#include "front/for_window/memory_tools.h"
#include "front/for_window/status_line.h"
#include "front/session/job_session.h"
#include "link/device_head.h"
#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "product/version_mark.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// A request of the operator's, or of automatic mode, for an upload or a download: it waits
// for an identified unit, then its checks pass and its job is posted (Started) until it ends.
enum class RequestState { NoRequest, Requested, Started };

// The window's client height a job's end asks for.
enum class ClientHeight { Keep, Compact, Full };

// What the window does when a job's outcome is taken.
struct JobEndPlan {
    // Shown in this order; a text below the line's priority is left out there.
    std::vector<StatusShow> Statuses;
    // An upload ended: whether it failed (the station counts it).
    std::optional<bool> UploadFailed;
    // The identification's texts and the memory tools' refresh (an identification that
    // does not follow a successful job).
    bool ShowIdentification = false;
    ClientHeight Height = ClientHeight::Keep;
    // A box with this text (an upload whose file could not be loaded).
    std::optional<std::string> ErrorBox;
    // A new identification is posted.
    bool Identify = false;
};

// The texts an identified unit shows, in order: the last one shown stays.
std::vector<StatusShow> IdentificationTexts(int appMode, const DeviceHead& head);

// What the window's tick reads and does. The window answers with its link and its widgets;
// the tick decides when.
class WindowTickHost {
public:
    virtual ~WindowTickHost() = default;
    WindowTickHost() = default;
    WindowTickHost(const WindowTickHost&) = delete;
    WindowTickHost& operator=(const WindowTickHost&) = delete;

    // The worker runs and the unit answers.
    virtual bool UnitConnected() const = 0;
    virtual JobView Job() const = 0;
    // The head's table status: -1 while the unit is not identified, 0 once it is.
    virtual int HeadTableStatus() const = 0;
    // A companion's calibration is under way.
    virtual bool Calibrating() const = 0;
    // The operator wants the port let go after an upload into a locked unit.
    virtual bool AutoDisconnectOn() const = 0;

    virtual void PostIdentify() = 0;
    virtual void CalibrationStep() = 0;
    virtual void RefreshStatusDisplay() = 0;
    virtual void AutoDetectStep() = 0;
    // Runs the upload's checks; they call UploadStarted or DropUpload.
    virtual void CheckAndStartUpload() = 0;
    virtual void StartPendingDownload() = 0;
    virtual void Disconnect() = 0;
    // The port's device has gone: the port is let go, "COM port dismounted" shown and the
    // chosen port listed as gone.
    virtual void PortDismounted() = 0;
    // The updater's caption and phase text are emptied after it let a unit go.
    virtual void ClearUpdaterTexts() = 0;
    // A job stuck before its head read is withdrawn, recorded and shown as timed out.
    virtual void WithdrawStuckJob() = 0;
    virtual void ExpireStatus() = 0;
    // The memory tool's edits turn white again.
    virtual void ReleaseMemoryColours() = 0;
    virtual void RescanPorts() = 0;

protected:
    WindowTickHost(WindowTickHost&&) = default;
    WindowTickHost& operator=(WindowTickHost&&) = default;
};

// The window's 50 ms tick: which request runs, when to identify, disconnect, detect, upload,
// and when a job that does not start is given up.
class WindowTick {
public:
    // A job still before its head read this many ticks after posting is given up.
    static constexpr int JobStartTicks = 20;
    // Every this many ticks the serial ports are looked for.
    static constexpr int PortScanTicks = 20;

    // The window's start in appMode: no request, no count.
    void Reset(int appMode);
    // One tick.
    void Step(WindowTickHost& host);

    // --- Requests --------------------------------------------------------------------
    RequestState Upload() const { return Upload_; }
    RequestState Download() const { return Download_; }
    // Neither an upload nor a download is requested.
    bool Idle() const {
        return Upload_ == RequestState::NoRequest && Download_ == RequestState::NoRequest;
    }
    void RequestUpload() { Upload_ = RequestState::Requested; }
    void RequestDownload() { Download_ = RequestState::Requested; }
    // The checks passed and the job is posted.
    void UploadStarted();
    void DownloadStarted();
    void DropUpload() { Upload_ = RequestState::NoRequest; }
    void DropDownload() { Download_ = RequestState::NoRequest; }
    // A job was posted: its head read gets JobStartTicks from now.
    void JobPosted() { JobStartTick_ = TickCount_; }

    // The outcome of job was taken; locked is the head's lock state.
    JobEndPlan JobEnded(LinkJob job, const LinkJobOutcome& outcome, bool locked);

    // The memory tool's colour is held for kMemHoldTicks.
    void HoldMemoryColours() { MemHoldTicks_ = kMemHoldTicks; }

    int TickCount() const { return TickCount_; }
    int JobStartTick() const { return JobStartTick_; }
    int MemHoldTicks() const { return MemHoldTicks_; }
    // The last job ended well: the identification that follows shows no texts.
    bool JobSucceeded() const { return JobSucceeded_; }
    bool DisconnectPending() const { return DisconnectPending_; }

private:
    // Upload or download with an identified unit and no job code left.
    bool ReadyFor(const WindowTickHost& host) const;

    int AppMode_ = kAppModeNormal;
    int TickCount_ = 0;
    int JobStartTick_ = 0;
    int MemHoldTicks_ = 0;
    RequestState Upload_ = RequestState::NoRequest;
    RequestState Download_ = RequestState::NoRequest;
    bool JobSucceeded_ = false;
    bool DisconnectPending_ = false;
};

} // namespace tarnwick
