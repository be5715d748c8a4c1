#include "front/for_window/window_tick.h"

#include "front/present/status_colour.h"
#include "front/session/end_texts.h"

namespace tarnwick {

namespace {

constexpr int IdentifiedTable = 0;
constexpr int UnidentifiedTable = -1;
// A job past this phase has got beyond its head read.
constexpr int FirstStepPhase = 2;
// The fuse bits an identification names in the fuse tester (JTAG and BOD).
constexpr int TestedFuses = 0x03;

// A job's end text in the colour the status line gives it wherever it is shown.
StatusShow EndText(bool failed, const std::string& text, int holdTicks, int priority) {
    return {text, EndTextColour(failed, text), holdTicks, priority};
}

bool MovesData(LinkJob job) {
    return job == LinkJob::Upload || job == LinkJob::Download || job == LinkJob::EeUpload ||
           job == LinkJob::EeDownload;
}

} // namespace

std::vector<StatusShow> IdentificationTexts(int appMode, const DeviceHead& head) {
    std::vector<StatusShow> texts{{"Ignition connected", std::nullopt, 0, 10}};
    if (appMode == kAppModeFuseTester) {
        texts.push_back({"Ignition connected - OK", kGreen, 0, 10});
        if (head.Locked == 0) {
            texts.push_back({TextNotLocked, kYellow, 0, 10});
        }
        if ((head.FuseErrors & TestedFuses) != 0) {
            texts.push_back({"Ignition connected - Fuse JTAG or BOD error", kRed, 0, 10});
        }
    } else if (appMode == kAppModeNormal) {
        if (head.Locked == 0) {
            texts.push_back({TextNotLocked, kYellow, 0, 10});
        }
        if (head.FuseErrors != 0) {
            texts.push_back({"Ignition connected - Fuse error", kRed, 0, 10});
        }
    }
    return texts;
}

void WindowTick::Reset(int appMode) {
    *this = WindowTick{};
    AppMode_ = appMode;
}

bool WindowTick::ReadyFor(const WindowTickHost& host) const {
    return host.HeadTableStatus() == IdentifiedTable && host.Job().Code == 0;
}

void WindowTick::Step(WindowTickHost& host) {
    ++TickCount_;
    // The link's word that its device has gone lets the port go at once, whatever the port
    // list's scan finds; the link ends its job first, so no job is cut here.
    if (host.Job().PortGone && !host.Job().Pending) {
        Upload_ = RequestState::NoRequest;
        Download_ = RequestState::NoRequest;
        DisconnectPending_ = false;
        host.PortDismounted();
    }
    if (host.UnitConnected()) {
        // Asked again on every tick until a head read has set the status (the link refuses
        // it harmlessly while the job runs), so an identification never times out.
        if (host.HeadTableStatus() == UnidentifiedTable) {
            host.PostIdentify();
            if (AppMode_ == kAppModeUpdater) {
                Upload_ = RequestState::Requested;
            }
            JobStartTick_ = TickCount_;
        }
        // A started request whose job failed is done once its outcome is taken.
        if (Upload_ == RequestState::Started && !host.Job().Pending && host.Job().Code == 0) {
            Upload_ = RequestState::NoRequest;
        }
        if (Download_ == RequestState::Started && !host.Job().Pending && host.Job().Code == 0) {
            Download_ = RequestState::NoRequest;
        }
        if (host.Calibrating() && ReadyFor(host)) {
            host.CalibrationStep();
        }
        if (Upload_ == RequestState::Requested && ReadyFor(host)) {
            host.RefreshStatusDisplay();
            host.AutoDetectStep();
            host.CheckAndStartUpload();
            // The updater lets a unit go whose upload its checks refused.
            if (AppMode_ == kAppModeUpdater && Upload_ == RequestState::NoRequest) {
                host.Disconnect();
                host.ClearUpdaterTexts();
            }
        }
        if (Download_ == RequestState::Requested && ReadyFor(host)) {
            host.RefreshStatusDisplay();
            host.StartPendingDownload();
        }
        if (!host.Job().Pending) {
            if (Upload_ == RequestState::NoRequest && DisconnectPending_ &&
                host.AutoDisconnectOn()) {
                host.Disconnect();
            }
            DisconnectPending_ = false;
        } else if (host.Job().JobPhase < FirstStepPhase &&
                   TickCount_ > JobStartTick_ + JobStartTicks) {
            host.WithdrawStuckJob();
        }
    }
    host.RefreshStatusDisplay();
    host.AutoDetectStep();
    host.ExpireStatus();
    if (MemHoldTicks_ > 0) {
        --MemHoldTicks_;
        if (MemHoldTicks_ == 0) {
            host.ReleaseMemoryColours();
        }
    }
    if (TickCount_ % PortScanTicks == 1) {
        host.RescanPorts();
    }
}

void WindowTick::UploadStarted() {
    Upload_ = RequestState::Started;
    JobStartTick_ = TickCount_;
}

void WindowTick::DownloadStarted() {
    Download_ = RequestState::Started;
    JobStartTick_ = TickCount_;
}

JobEndPlan WindowTick::JobEnded(LinkJob job, const LinkJobOutcome& outcome, bool locked) {
    JobEndPlan plan;
    const bool failed = !outcome.Succeeded();
    if (job == LinkJob::Upload) {
        plan.UploadFailed = failed;
    }
    if (job == LinkJob::ReadHead) {
        if (failed) {
            plan.Statuses.push_back(EndText(true, outcome.ErrorText, 80, 20));
            plan.Height = ClientHeight::Compact;
            return plan;
        }
        // The identification after a successful job keeps that job's text in view.
        plan.ShowIdentification = !JobSucceeded_;
        JobSucceeded_ = false;
        plan.Height = ClientHeight::Full;
        return plan;
    }
    if (!MovesData(job)) {
        return plan;
    }
    if (failed) {
        plan.Statuses.push_back(EndText(true, outcome.ErrorText, 200, 11));
        if (outcome.End == JobEnd::FileNotLoaded) {
            plan.ErrorBox = outcome.ErrorDetail;
        }
        return plan;
    }
    JobSucceeded_ = true;
    const bool upload = job == LinkJob::Upload || job == LinkJob::EeUpload;
    if (job == LinkJob::Upload) {
        plan.Statuses.push_back(EndText(false, TextUploadDone, 200, 10));
        if (locked) {
            DisconnectPending_ = true;
        } else {
            plan.Statuses.push_back(EndText(false, TextNotLocked, 0, 10));
        }
    } else if (job == LinkJob::Download) {
        plan.Statuses.push_back(EndText(false, TextDownloadDone, 80, 10));
    } else if (job == LinkJob::EeUpload) {
        plan.Statuses.push_back(EndText(false, TextEeUploadDone, 200, 10));
    } else {
        plan.Statuses.push_back(EndText(false, TextEeDownloadDone, 80, 10));
    }
    if (upload) {
        Upload_ = RequestState::NoRequest;
    } else {
        Download_ = RequestState::NoRequest;
    }
    // The updater does not identify a unit it has just programmed: the operator takes it off.
    plan.Identify = !upload || AppMode_ == kAppModeNormal;
    JobStartTick_ = TickCount_;
    return plan;
}

} // namespace tarnwick
