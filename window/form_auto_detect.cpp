// Automatic mode of the test station: the newest fitting firmware of each identified unit
// found in its directory and uploaded when newer, and the count of units of this run.
#include "front/auto/auto_detect.h"
#include "front/for_window/unit_count.h"
#include "product/auto_directories.h"
#include "window/child_widget.h"
#include "window/form1.h"
#include "window/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarnwick::window {

void TForm1::CreateStationControls() {
    // A label of the test station only: it stands in the free space right of the status
    // line and below it, so a long status text covers it rather than the other way round.
    auto* count = MakeChild<QLabel>(this, QString());
    count->setObjectName("LabelUnitCount");
    count->setGeometry(400, 70, 156, 12);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = count->font();
    font.setPixelSize(9);
    count->setFont(font);
    count->lower();
    LabelUnitCount = count;

    connect(ButtonLD, &QPushButton::clicked, this, [this] { ButtonLDClick(); });
    connect(ButtonST, &QPushButton::clicked, this, [this] { ButtonSTClick(); });
    connect(ButtonER, &QPushButton::clicked, this, [this] { ButtonERClick(); });
    connect(ButtonEW, &QPushButton::clicked, this, [this] { ButtonEWClick(); });

    // The site's table from the config folder, or the built-in one, as for the other
    // product-range tables.
    AutoDirectoryTable table = LoadAutoDirectoryTable();
    AutoTableError_ = std::move(table.Error);
    AutoDetector_ = std::make_unique<AutoDetector>(std::move(table));
}

bool TForm1::AutoSearchRunning() const {
    return AutoMode != 0 && AutoDetector_ && AutoDetector_->Searching();
}

void TForm1::AutoDetectStep() {
    if (!AutoDetector_) {
        return;
    }
    AutoDetector& detector = *AutoDetector_;
    const bool on = AutoMode != 0;
    // Switching the mode (or Automat clearing AutoDetectDone) starts a new detection.
    if (on != detector.AutoMode() || (AutoDetectDone == 0 && detector.AutoDetectDone())) {
        detector.SetAutoMode(on);
    }
    // The worker writes the head while a job runs.
    if (!on || Jobs_->View().Pending) {
        return;
    }
    if (!AutoTableError_.empty() && StartupDone == 1) {
        // The built-in table is in force; the station should know its own was refused.
        ShowStatus(AutoTableError_, kRed, 160, 20);
        AutoTableError_.clear();
    }
    detector.AutoUpload = AutoUpload != 0;
    const AutoDetectAction action =
        detector.Step(AutoDetectUnitOf(Link->Head(), Jobs_->View().Connected),
                      Tick_.Download() != RequestState::NoRequest, EditFile->text().toStdString());
    AutoDetectDone = detector.AutoDetectDone() ? 1 : 0;
    AutoDirFailed = detector.AutoDirFailed() ? 1 : 0;
    if (action.Warning) {
        ShowMessageBox(*action.Warning, "Warning", MbIconWarning | MbOk);
    }
    if (action.EditFileText) {
        EditFile->setText(QString::fromStdString(*action.EditFileText));
        EditFile->setCursorPosition(0);
        AutoFoundPath = detector.AutoFoundPath();
    }
    if (action.RequestUpload && Tick_.Upload() == RequestState::NoRequest) {
        Tick_.RequestUpload();
    }
}

void TForm1::CountUploadEnd(bool failed) {
    if (failed) {
        ++UnitCount_.Failed;
    } else {
        ++UnitCount_.Programmed;
    }
    LabelUnitCount->setText(QString::fromStdString(UnitCountText(UnitCount_)));
    LabelUnitCount->setVisible(AppMode == kAppModeNormal);
}

} // namespace tarnwick::window
