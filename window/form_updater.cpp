// The self-contained updater's reduced window and the command that builds updaters.
#include "front/startup/updater_builder.h"
#include "window/form1.h"
#include "window/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <initializer_list>

namespace tarnwick::window {

namespace {

constexpr int UpdaterClientWidth = 800;
// Space between an instruction and a line that passes by it.
constexpr int LineGap = 10;

} // namespace

void TForm1::LayOutUpdater() {
    // Only the numbered instructions, the port and the one big button stay.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ButtonSetFile, ButtonSetFileExe, LabelPSWD, EditFile, ButtonAuto, ButtonSpecial,
             CheckBoxAutoUpload, ButtonConnect, CheckBoxAutoDisconnect, GroupHW, GroupSet}) {
        widget->hide();
    }
    ComboBoxComPort->setGeometry(20, 15, 120, ComboBoxComPort->height());
    ButtonUpload->setGeometry(170, 13, 600, ButtonUpload->height());
    setFixedSize(UpdaterClientWidth, UpdaterClientHeight);

    // The two lines lead from instruction 3 up to the button; instructions grown to a
    // wider font push them aside instead of being crossed by them.
    const int lineX = std::max(Bevel2->x(), Label1->geometry().right() + 1 + LineGap);
    Bevel2->move(lineX, Bevel2->y());
    const int lineFrom = std::max(Bevel1->x(), Label3->geometry().right() + 1 + LineGap);
    Bevel1->setGeometry(lineFrom, Bevel1->y(), lineX + Bevel2->width() - lineFrom,
                        Bevel1->height());

    const int instructionsBottom = Label4->y() + Label4->height();
    ProgressBarTotal->setGeometry(50, instructionsBottom + 60, 700, ProgressBarTotal->height());
    ProgressBarPart->setGeometry(ProgressBarTotal->x(), instructionsBottom + 60,
                                 ProgressBarTotal->width(), ProgressBarPart->height());
    LabelInfo->move(ProgressBarPart->x(), instructionsBottom + 10);
    LabelInfo1->move(ProgressBarPart->x() + ProgressBarPart->width() / 2, instructionsBottom + 10);
}

void TForm1::CreateUpdater() {
    // An updater or fuse tester builds no updaters (its button is hidden).
    if (AppMode != kAppModeNormal) {
        return;
    }
    ClearStatus(100);
    UpdaterRequest request;
    request.Executable = Executable_;
    request.BuildMark = BuildMark;
    request.Firmware = AutoMode != 0 ? EditFile->text().toStdString() : FirmwarePath;
    request.Trust = Signatures;
    const UpdaterResult result = tarnwick::CreateUpdater(request);
    if (!result.ErrorText.empty()) {
        ShowMessageBox(result.ErrorText, "Error", MbIconError | MbOk);
        return;
    }
    ShowStatus(result.StatusText, result.Created ? kGreen : kRed, 0, kUpdaterStatusPriority);
    if (result.Created) {
        // After ShowStatus, which hides the list.
        LabelCreateList->setText(QString::fromStdString(result.AcceptedList));
        LabelCreateList->adjustSize();
        LabelCreateList->show();
    }
}

} // namespace tarnwick::window
