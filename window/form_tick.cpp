// The 50 ms tick that follows the link, the status line and the progress bars.
#include "front/end_texts.h"
#include "platform/utf8_cut.h"
#include "product/version_mark.h"
#include "window/form1.h"
#include "window/label_width.h"
#include "window/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace tarnwick::window {

namespace {

const QColor Green(0, 255, 0);
const QColor Yellow(255, 255, 0);
const QColor Red(255, 0, 0);
const QColor Grey(128, 128, 128);
const QColor Dark(0, 0, 0);
const QColor White(255, 255, 255);

// The status line holds at most 99 bytes, cut at a character boundary.
constexpr std::size_t StatusTextLimit = 99;
// A job that has not got past its head read this many ticks after posting is cancelled.
constexpr int JobStartTicks = 20;

void SetBackground(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    if (palette.color(role) != color) {
        palette.setColor(role, color);
        widget->setPalette(palette);
    }
}

void SetLabelText(QLabel* label, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (label->text() != wanted) {
        label->setText(wanted);
        // The label sizes itself to its text, from its left edge.
        label->adjustSize();
    }
}

} // namespace

void TForm1::ShowStatus(const std::string& text, const QColor& color, int holdTicks, int priority) {
    if (priority < StatusPriority) {
        return;
    }
    StatusText = std::string(CutUtf8(text, StatusTextLimit));
    StatusColor = color;
    StatusHoldTicks = holdTicks;
    StatusPriority = priority;
    SetLabelText(LabelInfo, StatusText);
    SetBackground(LabelInfo, QPalette::Window, color);
    LabelCreateList->hide();
}

void TForm1::ClearStatus(int priority) {
    if (priority < StatusPriority) {
        return;
    }
    StatusText.clear();
    StatusColor = Neutral();
    StatusHoldTicks = 0;
    StatusPriority = 0;
    SetLabelText(LabelInfo, "");
    SetBackground(LabelInfo, QPalette::Window, StatusColor);
    LabelCreateList->hide();
}

void TForm1::ExpireStatus() {
    if (StatusHoldTicks > 0) {
        --StatusHoldTicks;
        if (StatusHoldTicks == 0) {
            ClearStatus(100);
        }
    }
}

void TForm1::ShowPhaseText(const std::string& text) {
    ProgressBarPart->hide();
    ProgressBarTotal->hide();
    SetLabelText(LabelInfo1, text);
}

void TForm1::HideProgress() {
    ShowPhaseText("");
}

void TForm1::ShowProgress(int overall, int step) {
    SetLabelText(LabelInfo1, "");
    ProgressBarPart->setRange(0, 1000);
    ProgressBarPart->setValue(overall);
    ProgressBarTotal->setRange(0, 1000);
    ProgressBarTotal->setValue(step);
    ProgressBarPart->show();
    ProgressBarTotal->show();
}

TLinkState TForm1::CurrentLinkState() const {
    if (!Link->WorkerRunning()) {
        return LinkClosed;
    }
    return !Jobs_->View().Connected ? LinkWaiting : LinkConnected;
}

void TForm1::SetClientHeight(int height) {
    if (AppMode == kAppModeNormal && this->height() != height) {
        setFixedSize(NormalClientWidth, height);
    }
}

void TForm1::SetButtonsEnabled(bool enabled) {
    ButtonDownload->setEnabled(enabled);
    ButtonUpload->setEnabled(enabled);
}

void TForm1::SetInstructionColor(const QColor& color) {
    for (QLabel* label : {Label1, Label2, Label3, Label4}) {
        SetBackground(label, QPalette::WindowText, color);
    }
}

void TForm1::Timer1Timer() {
    if (MessageBoxOpen != 0) {
        return;
    }
    ++TickCount;
    if (CurrentLinkState() == LinkConnected) {
        if (Link->Head().HwTableStatus == -1) {
            if (Jobs_->Post([&] { return Link->RequestReadHead(); }) == RequestPosted) {
                PostedJob("identify", "");
            }
            if (AppMode == kAppModeUpdater) {
                UploadRequest = 1;
            }
            JobStartTick = TickCount;
        }
        if (UploadRequest == 2 && !Jobs_->View().Pending && Jobs_->View().Code == 0) {
            UploadRequest = 0;
        }
        if (DownloadRequest == 2 && !Jobs_->View().Pending && Jobs_->View().Code == 0) {
            DownloadRequest = 0;
        }
        if (RemoteValue != 0 && Link->Head().HwTableStatus == 0 && Jobs_->View().Code == 0) {
            CalibrationStep();
        }
        if (UploadRequest == 1 && Link->Head().HwTableStatus == 0 && Jobs_->View().Code == 0) {
            RefreshStatusDisplay();
            AutoDetectStep();
            CheckAndStartUpload();
            if (AppMode == kAppModeUpdater && UploadRequest == 0) {
                Connect(false);
                LabelInfo->setText("");
                LabelInfo1->setText("");
            }
        }
        if (DownloadRequest == 1 && Link->Head().HwTableStatus == 0 && Jobs_->View().Code == 0) {
            RefreshStatusDisplay();
            StartPendingDownload();
        }
        if (!Jobs_->View().Pending) {
            if (UploadRequest == 0 && DisconnectPending != 0 && AutoDisconnect != 0) {
                Connect(false);
            }
            DisconnectPending = 0;
        } else if (Jobs_->View().JobPhase < 2 && TickCount > JobStartTick + JobStartTicks) {
            // The worker is told to drop the job itself, so it never goes on with a job
            // the window has given up (a job that got past its head read meanwhile runs
            // to its end as usual).
            // The job's code is consumed with it: the link still holds the result of the
            // job before, which must not be taken for this job's.
            if (Jobs_->WithdrawJob()) {
                if (auto warning = Jobs_->JobAbandoned("Timeout operation")) {
                    ShowMessageBox(*warning, "Error", MbIconError | MbOk);
                }
                ShowStatus("Timeout operation", Red, 80, 11);
            }
        }
    }
    RefreshStatusDisplay();
    AutoDetectStep();
    ExpireStatus();
    if (MemHoldTicks > 0) {
        --MemHoldTicks;
        if (MemHoldTicks == 0) {
            SetBackground(EditSTLDdat, QPalette::Base, White);
            SetBackground(EditSTLDadr, QPalette::Base, White);
        }
    }
    if (TickCount % 20 == 1 && ScanSerialPorts()) {
        RebuildPortList();
    }
}

void TForm1::RefreshStatusDisplay() {
    const TLinkState state = CurrentLinkState();
    const int previous = LastLinkState;
    LastLinkState = state;
    if (state != previous) {
        if (state == LinkClosed) {
            ButtonConnect->setText("Connect");
            if (AppMode == kAppModeUpdater) {
                ButtonUpload->setText("Upload");
            } else if (AppMode == kAppModeFuseTester) {
                ButtonUpload->setText("Test");
                Label3->setText("3)Press Test button");
                GrowLabelToText(Label3, TLabelEdge::Left);
                LabelInfo->move(LabelInfo->x(), Label4->y() + 30);
                LabelInfo->setText("");
                LabelInfo->show();
            }
            ButtonSpecial->setEnabled(true);
            HideProgress();
            SetClientHeight(CompactClientHeight);
            SetButtonsEnabled(true);
            RefreshMemoryTools();
            SetInstructionColor(Dark);
        } else {
            ButtonConnect->setText("Disconnect");
            if (AppMode != kAppModeNormal) {
                ButtonUpload->setText("Disconnect");
            }
            SetInstructionColor(Grey);
            if (state == LinkWaiting) {
                ShowPhaseText("Power off/on the ignition !");
                ShowStatus("Waiting for connection...", Neutral(), 0, 10);
                SetClientHeight(CompactClientHeight);
                SetButtonsEnabled(true);
                RefreshMemoryTools();
            } else {
                HideProgress();
                ClearStatus(10);
                SetClientHeight(CompactClientHeight);
            }
        }
    }
    if (state == LinkConnected) {
        if (const JobView job = Jobs_->View(); job.Pending) {
            ShowProgress(job.Overall, job.Step);
            ShowStatus(job.Phase, Neutral(), 0, 9);
            ButtonSpecial->setEnabled(false);
            if (job.Code == static_cast<int>(LinkJob::Download)) {
                SetClientHeight(FullClientHeight);
            }
            SetButtonsEnabled(false);
            RefreshMemoryTools();
        } else {
            ButtonSpecial->setEnabled(true);
            HideProgress();
            SetButtonsEnabled(true);
            RefreshMemoryTools();
            HandleJobEnd();
        }
    } else if (state == LinkWaiting && !Jobs_->View().Pending &&
               Jobs_->View().Result != JobResultSuccess && Jobs_->View().Result != JobResultNone) {
        // A job can fail together with its unit (one silent at a chosen speed): its text is
        // shown and recorded now, not lost under the next unit's identification. A job cut
        // before it ran has no text of its own and is left as it was.
        HandleJobEnd();
    }
    RefreshUnitInformation();
}

void TForm1::HandleJobEnd() {
    const JobView view = Jobs_->View();
    if (view.Code == 0 || view.Pending) {
        return;
    }
    const LinkJobOutcome outcome = Jobs_->TakeOutcome();
    if (auto warning = Jobs_->JobEnded(outcome)) {
        ShowMessageBox(*warning, "Error", MbIconError | MbOk);
    }
    const bool failed = outcome.Result != JobResultSuccess;
    const auto job = static_cast<LinkJob>(view.Code);
    if (job == LinkJob::Upload) {
        CountUploadEnd(failed);
    }
    if (job == LinkJob::LoadByte || job == LinkJob::StoreByte) {
        return;
    }
    if (job == LinkJob::ReadHead) {
        if (failed) {
            ShowStatus(outcome.ErrorText, Red, 80, 20);
            SetClientHeight(CompactClientHeight);
            return;
        }
        if (JobSucceeded == 0) {
            RefreshMemoryTools();
            ShowIdentificationTexts();
        }
        JobSucceeded = 0;
        SetClientHeight(FullClientHeight);
        return;
    }
    if (job != LinkJob::Upload && job != LinkJob::Download && job != LinkJob::EeUpload &&
        job != LinkJob::EeDownload) {
        return;
    }
    if (failed) {
        ShowStatus(outcome.ErrorText, Red, 200, 11);
        if (outcome.Result == JobResultFileNotLoaded) {
            ShowMessageBox(outcome.ErrorDetail, "Error", MbIconError | MbOk);
        }
        return;
    }
    const bool upload = job == LinkJob::Upload || job == LinkJob::EeUpload;
    if (job == LinkJob::Upload) {
        ShowStatus(TextUploadDone, Green, 200, 10);
        JobSucceeded = 1;
        if (Link->Head().Locked != 0) {
            DisconnectPending = 1;
        } else {
            ShowStatus(TextNotLocked, Yellow, 0, 10);
        }
    } else if (job == LinkJob::Download) {
        ShowStatus(TextDownloadDone, Green, 80, 10);
        JobSucceeded = 1;
    } else if (job == LinkJob::EeUpload) {
        ShowStatus(TextEeUploadDone, Green, 200, 10);
        JobSucceeded = 1;
    } else {
        ShowStatus(TextEeDownloadDone, Green, 80, 10);
        JobSucceeded = 1;
    }
    if (upload) {
        UploadRequest = 0;
    } else {
        DownloadRequest = 0;
    }
    if (!upload || AppMode == kAppModeNormal) {
        if (Jobs_->Post([&] { return Link->RequestReadHead(); }) == RequestPosted) {
            PostedJob("identify", "");
        }
    }
    JobStartTick = TickCount;
}

void TForm1::ShowIdentificationTexts() {
    ShowStatus("Ignition connected", Neutral(), 0, 10);
    const DeviceHead& head = Link->Head();
    if (AppMode == kAppModeFuseTester) {
        ShowStatus("Ignition connected - OK", Green, 0, 10);
        if (head.Locked == 0) {
            ShowStatus(TextNotLocked, Yellow, 0, 10);
        }
        if ((head.FuseErrors & 0x03) != 0) {
            ShowStatus("Ignition connected - Fuse JTAG or BOD error", Red, 0, 10);
        }
    } else if (AppMode == kAppModeNormal) {
        if (head.Locked == 0) {
            ShowStatus(TextNotLocked, Yellow, 0, 10);
        }
        if (head.FuseErrors != 0) {
            ShowStatus("Ignition connected - Fuse error", Red, 0, 10);
        }
    }
}

void TForm1::PostedJob(const char* command, const std::string& file) {
    Jobs_->JobPosted(command, file);
}

} // namespace tarnwick::window
