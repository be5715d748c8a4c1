/*
 * Shows message boxes from style flags, or hands the call to an answerer when one is set, in which
 * case no Qt box is built.
 */
#include "window/message_box.h"

#include <QMessageBox>
#include <QString>

namespace tarnwick::window {

namespace {

TMessageBoxAnswerer& Answerer() {
    static TMessageBoxAnswerer answerer;
    return answerer;
}

QMessageBox::Icon IconOf(int style) {
    // The icon sits in the high four bits and the buttons in the low four: MbYesNo | MbIconWarning
    // is 0x34, which gives 0x30 here and 0x04 in RunMessageBox.
    switch (style & 0xF0) {
    case MbIconError:
        return QMessageBox::Critical;
    case MbIconWarning:
        return QMessageBox::Warning;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer) {
    Answerer() = std::move(answerer);
}

int RunMessageBox(const TMessageBoxCall& call) {
    if (Answerer()) {
        return Answerer()(call);
    }
    const bool yesNo = (call.Style & 0x0F) == MbYesNo;
    QMessageBox box(IconOf(call.Style), QString::fromStdString(call.Title),
                    QString::fromStdString(call.Text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    const int pressed = box.exec();
    if (!yesNo) {
        return IdOk;
    }
    // Any result other than Yes counts as No.
    return pressed == QMessageBox::Yes ? IdYes : IdNo;
}

} // namespace tarnwick::window
