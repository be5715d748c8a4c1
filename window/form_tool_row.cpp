// The row under the buttons: "Automatic disconnect", and at the test station the memory
// tool, the EEPROM tool and "Automatic upload", laid out for the system's font.
#include "front/present/byte_job_view.h"
#include "window/form1.h"
#include "window/label_width.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <array>
#include <initializer_list>
#include <utility>

namespace tarnwick::window {

namespace {

// Room kept between two tools of the row when grown texts take the designed space
// between them.
constexpr int ToolGap = 6;

} // namespace

void TForm1::LayOutToolRow() {
    if (TestMode == 0) {
        GrowToText(CheckBoxAutoDisconnect, TLabelEdge::Left);
        return;
    }
    // Controls of the row above that stand over a control of this row keep its column.
    const std::array<std::pair<QWidget*, const QWidget*>, 3> columns{
        {{LabelEEinfo, EditEEfrom},
         {ButtonDownload, ButtonER},
         {ButtonSpecial, CheckBoxAutoUpload}}};
    std::array<int, columns.size()> designedColumn{};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        designedColumn.at(i) = columns.at(i).second->x();
    }
    const int rightMargin =
        NormalClientWidth - (CheckBoxAutoUpload->x() + CheckBoxAutoUpload->width());

    SpreadRow({{CheckBoxAutoDisconnect, {}},
               {LabelSTLD1, {}},
               {EditSTLDadr, {}},
               {LabelSTLD2, {}},
               {EditSTLDdat, {kLoadBusyText, kLoadNotConnectedText}},
               {ButtonST, {}},
               {ButtonLD, {}},
               {EditEEfrom, {}},
               {LabelEE1, {}},
               {EditEEto, {}},
               {ButtonER, {}},
               {ButtonEW, {}},
               {CheckBoxAutoUpload, {}}},
              ToolGap);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        QWidget* above = columns.at(i).first;
        above->move(above->x() + columns.at(i).second->x() - designedColumn.at(i), above->y());
    }

    // The window widens to hold the row; what stands at its right edge keeps its place
    // there and what spans the window spans the wider one.
    const int wider =
        CheckBoxAutoUpload->x() + CheckBoxAutoUpload->width() + rightMargin - NormalClientWidth;
    if (wider <= 0) {
        return;
    }
    for (QWidget* atRight :
         std::initializer_list<QWidget*>{ButtonSetFile, ButtonSetFileExe, ButtonAuto}) {
        atRight->move(atRight->x() + wider, atRight->y());
    }
    for (QWidget* spanning : std::initializer_list<QWidget*>{
             EditFile, ProgressBarTotal, ProgressBarPart, GroupHW, GroupSet, EditProcessor,
             EditCustomer, EditHWKey, EditBLlen, EditBLver, EditVerHex, EditLastProg, EditSN,
             EditBoot}) {
        spanning->resize(spanning->width() + wider, spanning->height());
    }
    NormalClientWidth += wider;
    PlaceOnMonitor(frameGeometry().x(), frameGeometry().y(), NormalClientWidth, height());
}

} // namespace tarnwick::window
