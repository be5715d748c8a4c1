// The unit information display and the test station's controls.
#include "front/unit_information.h"
#include "window/form1.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarnwick::window {

namespace {

const QColor SkyBlue(166, 202, 240);

void SetText(QLineEdit* edit, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (edit->text() != wanted) {
        edit->setText(wanted);
        // The beginning of a long text is what matters.
        edit->setCursorPosition(0);
    }
}

} // namespace

void TForm1::RefreshUnitInformation() {
    // The worker writes the head while a job runs; the texts then stay as they were
    // until the job block is the window's again.
    if (Link->JobPending != 0) {
        return;
    }
    const UnitInformation info = ComputeUnitInformation(Link->Head);
    SetText(EditProcessor, info.EditProcessor);
    SetText(EditCustomer, info.EditCustomer);
    SetText(EditHWKey, info.EditHWKey);
    SetText(EditBLlen, info.EditBLlen);
    SetText(EditBLver, info.EditBLver);
    const QColor blverColor = info.EditBLverHighSpeed ? SkyBlue : Neutral();
    if (EditBLver->palette().color(QPalette::Base) != blverColor) {
        QPalette palette = EditBLver->palette();
        palette.setColor(QPalette::Base, blverColor);
        EditBLver->setPalette(palette);
    }
    const QString setInfo = QString::fromStdString(info.LabelSetInfo);
    if (LabelSetInfo->text() != setInfo) {
        LabelSetInfo->setText(setInfo);
        LabelSetInfo->adjustSize();
    }
    for (QLineEdit* edit : {EditBoot, EditSN, EditLastProg, EditVerHex}) {
        edit->setVisible(info.FirmwareEditsVisible);
    }
    if (info.FirmwareEditsVisible) {
        SetText(EditBoot, info.EditBoot);
        SetText(EditSN, info.EditSN);
        SetText(EditLastProg, info.EditLastProg);
        SetText(EditVerHex, info.EditVerHex);
    }
}

void TForm1::RefreshMemoryTools() {
    if (AppMode != kAppModeNormal || TestMode == 0) {
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 ButtonDownload, ButtonLD, ButtonST, EditSTLDadr, LabelSTLD2, LabelSTLD1,
                 EditSTLDdat, ButtonAuto, CheckBoxAutoUpload, ButtonER, ButtonEW, EditEEfrom,
                 EditEEto, LabelEE1, LabelEEinfo}) {
            widget->hide();
        }
        AutoMode = 0;
    }
    // On a test station the row stays as the form shows it; its EEPROM-dependent state
    // belongs to the test station's tools.
}

void TForm1::AutoDetectStep() {
    if (AutoMode == 0) {
        return;
    }
    // The automatic version detection of the test station is not part of this window
    // yet: in automatic mode the file shown in EditFile is used as it is.
}

} // namespace tarnwick::window
