// The unit information display.
#include "front/present/unit_information.h"
#include "window/form1.h"
#include "window/palette_colour.h"

#include <QLabel>
#include <QLineEdit>

namespace tarnwick::window {

namespace {

const QColor SkyBlue(166, 202, 240);

void SetText(QLineEdit* edit, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (edit->text() != wanted) {
        edit->setText(wanted);
        // The beginning of a long text is what matters; the whole of it (the processor
        // line with all its fuse bytes is longer than its field) shows as the tip.
        edit->setCursorPosition(0);
        edit->setToolTip(wanted);
    }
}

} // namespace

void TForm1::RefreshUnitInformation() {
    // The worker writes the head while a job runs; the texts then stay as they were
    // until the job block is the window's again.
    if (Jobs_->View().Pending) {
        return;
    }
    const UnitInformation info = ComputeUnitInformation(Link->Head());
    SetText(EditProcessor, info.EditProcessor);
    SetText(EditCustomer, info.EditCustomer);
    SetText(EditHWKey, info.EditHWKey);
    SetText(EditBLlen, info.EditBLlen);
    SetText(EditBLver, info.EditBLver);
    const QColor blverColor = info.EditBLverHighSpeed ? SkyBlue : Neutral();
    SetColourRole(EditBLver, QPalette::Base, blverColor);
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

} // namespace tarnwick::window
