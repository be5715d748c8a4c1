// The 50 ms tick that follows the link, the status line and the progress bars.
#include "front/session/end_texts.h"
#include "product/version_mark.h"
#include "window/form1.h"
#include "window/label_width.h"
#include "window/message_box.h"
#include "window/palette_colour.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace tarnwick::window {

namespace {

void SetLabelText(QLabel* label, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (label->text() != wanted) {
        label->setText(wanted);
        // The label sizes itself to its text, from its left edge.
        label->adjustSize();
    }
}

} // namespace

void TForm1::ShowStatus(const std::string& text, std::optional<Rgb> colour, int holdTicks,
                        int priority) {
    ShowStatus(StatusShow{text, colour, holdTicks, priority});
}

void TForm1::ShowStatus(const StatusShow& show) {
    if (Status_.Show(show)) {
        PresentStatus();
    }
}

void TForm1::ClearStatus(int priority) {
    if (Status_.Clear(priority)) {
        PresentStatus();
    }
}

void TForm1::ExpireStatus() {
    if (Status_.Expire()) {
        PresentStatus();
    }
}

void TForm1::PresentStatus() {
    const StatusShow& shown = Status_.Shown();
    SetLabelText(LabelInfo, shown.Text);
    SetColourRole(LabelInfo, QPalette::Window, shown.Colour ? ColourOf(*shown.Colour) : Neutral());
    LabelCreateList->hide();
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
        SetColourRole(label, QPalette::WindowText, color);
    }
}

void TForm1::Timer1Timer() {
    // The timer goes on firing while a box is open; the tick waits for the operator.
    if (MessageBoxOpen != 0) {
        return;
    }
    Tick_.Step(*this);
}

bool TForm1::UnitConnected() const {
    return CurrentLinkState() == LinkConnected;
}

JobView TForm1::Job() const {
    return Jobs_->View();
}

int TForm1::HeadTableStatus() const {
    return Link->Head().HwTableStatus;
}

bool TForm1::Calibrating() const {
    return RemoteValue != 0;
}

bool TForm1::AutoDisconnectOn() const {
    return AutoDisconnect != 0;
}

void TForm1::PostIdentify() {
    if (Jobs_->Post([&] { return Link->RequestReadHead(); }) == PostResult::Posted) {
        PostedJob("identify", "");
    }
}

void TForm1::Disconnect() {
    Connect(false);
}

void TForm1::ClearUpdaterTexts() {
    LabelInfo->setText("");
    LabelInfo1->setText("");
}

void TForm1::WithdrawStuckJob() {
    // The worker is told to drop the job itself, so it never goes on with a job the window
    // has given up (a job that got past its head read meanwhile runs to its end as usual).
    // The job's code is consumed with it: the link still holds the result of the job
    // before, which must not be taken for this job's.
    if (Jobs_->WithdrawJob()) {
        if (auto warning = Jobs_->JobAbandoned("Timeout operation")) {
            ShowMessageBox(*warning, "Error", MbIconError | MbOk);
        }
        ShowStatus("Timeout operation", kRed, 80, 11);
    }
}

void TForm1::ReleaseMemoryColours() {
    SetColourRole(EditSTLDdat, QPalette::Base, ColourOf(kWhite));
    SetColourRole(EditSTLDadr, QPalette::Base, ColourOf(kWhite));
}

void TForm1::RescanPorts() {
    if (ScanSerialPorts()) {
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
            SetInstructionColor(ColourOf(kLabelDark));
        } else {
            ButtonConnect->setText("Disconnect");
            if (AppMode != kAppModeNormal) {
                ButtonUpload->setText("Disconnect");
            }
            SetInstructionColor(ColourOf(kLabelGrey));
            if (state == LinkWaiting) {
                ShowPhaseText("Power off/on the ignition !");
                ShowStatus("Waiting for connection...", std::nullopt, 0, 10);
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
            ShowStatus(job.Phase, std::nullopt, 0, 9);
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
               Jobs_->View().Result != JobEnd::Succeeded && Jobs_->View().Result != JobEnd::None) {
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
    const JobEndPlan plan =
        Tick_.JobEnded(static_cast<LinkJob>(view.Code), outcome, Link->Head().Locked != 0);
    if (plan.UploadFailed) {
        CountUploadEnd(*plan.UploadFailed);
    }
    if (plan.ShowIdentification) {
        RefreshMemoryTools();
        for (const StatusShow& text : IdentificationTexts(AppMode, Link->Head())) {
            ShowStatus(text);
        }
    }
    for (const StatusShow& text : plan.Statuses) {
        ShowStatus(text);
    }
    if (plan.Height == ClientHeight::Compact) {
        SetClientHeight(CompactClientHeight);
    } else if (plan.Height == ClientHeight::Full) {
        SetClientHeight(FullClientHeight);
    }
    if (plan.ErrorBox) {
        ShowMessageBox(*plan.ErrorBox, "Error", MbIconError | MbOk);
    }
    if (plan.Identify) {
        PostIdentify();
    }
}

void TForm1::PostedJob(const char* command, const std::string& file) {
    Jobs_->JobPosted(command, file);
}

} // namespace tarnwick::window
