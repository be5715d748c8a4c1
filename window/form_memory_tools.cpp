// The test station's row of service tools: one byte of the unit read or written (LD, ST)
// and a range of its EEPROM transferred to or from a raw binary file (ER, EW).
#include "front/decide/ee_range.h"
#include "front/decide/parse_number.h"
#include "front/for_window/download_name.h"
#include "front/for_window/memory_tools.h"
#include "front/present/byte_job_view.h"
#include "window/file_dialog.h"
#include "window/form1.h"
#include "window/palette_colour.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarnwick::window {

namespace {

constexpr const char* EeFilter = "Binary (*.bin)|*.BIN";

std::string TextOf(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

void TForm1::RefreshMemoryTools() {
    if (AppMode != kAppModeNormal || TestMode == 0) {
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 ButtonDownload, ButtonLD, ButtonST, EditSTLDadr, LabelSTLD2, LabelSTLD1,
                 EditSTLDdat, ButtonAuto, CheckBoxAutoUpload, ButtonER, ButtonEW, EditEEfrom,
                 EditEEto, LabelEE1, LabelEEinfo}) {
            widget->hide();
        }
        AutoMode = 0;
        return;
    }
    // The worker reads the head and the EEPROM fields while a job runs; the row keeps what
    // it showed until the job block is the window's again.
    if (Jobs_->View().Pending) {
        return;
    }
    const EeInfo ee = Link->UnitEeInfo();
    ShownEeSize_ = ee.EeSize;
    const MemoryToolsView view = ComputeMemoryToolsView(AppMode, true, ee);

    for (QWidget* widget :
         {static_cast<QWidget*>(ButtonLD), static_cast<QWidget*>(ButtonST),
          static_cast<QWidget*>(EditSTLDadr), static_cast<QWidget*>(EditSTLDdat)}) {
        widget->setEnabled(view.ByteToolsEnabled);
    }
    for (QLabel* label : {LabelSTLD1, LabelSTLD2}) {
        SetColourRole(label, QPalette::WindowText, ColourOf(view.StldLabelColour));
    }
    const QString info = QString::fromStdString(view.LabelEEinfo);
    if (LabelEEinfo->text() != info) {
        LabelEEinfo->setText(info);
        LabelEEinfo->adjustSize();
    }
    LabelEEinfo->setVisible(view.TransferEnabled);
    for (QWidget* widget : {static_cast<QWidget*>(ButtonER), static_cast<QWidget*>(ButtonEW),
                            static_cast<QWidget*>(EditEEfrom), static_cast<QWidget*>(EditEEto)}) {
        widget->setEnabled(view.TransferEnabled);
    }
    SetColourRole(LabelEE1, QPalette::WindowText, ColourOf(view.EeLabelColour));
}

void TForm1::ButtonLDClick() {
    const int address = ParseNumber(TextOf(EditSTLDadr));
    // Waits on the window's thread for the job, as the tool always did: no tick runs
    // meanwhile.
    const LoadedByte result = Link->RequestLoadByte(address);
    if (JobWasPosted(result)) {
        PostedJob("load", "");
    }
    const ByteToolResult shown = ViewByteJob(ByteJobKind::Load, result).Tool;
    if (shown.Text) {
        EditSTLDdat->setText(QString::fromStdString(*shown.Text));
    }
    if (shown.Background) {
        SetColourRole(EditSTLDdat, QPalette::Base, ColourOf(*shown.Background));
    }
    if (shown.StartHold) {
        Tick_.HoldMemoryColours();
    }
}

void TForm1::ButtonSTClick() {
    const int address = ParseNumber(TextOf(EditSTLDadr));
    const int value = ParseNumber(TextOf(EditSTLDdat)) & 0xFF;
    const WaitResult result = Link->RequestStoreByte(address, value);
    if (JobWasPosted(result)) {
        PostedJob("store", "");
    }
    const ByteToolResult shown = ViewByteJob(ByteJobKind::Store, {result}).Tool;
    if (shown.Background) {
        SetColourRole(EditSTLDdat, QPalette::Base, ColourOf(*shown.Background));
    }
    if (shown.StartHold) {
        Tick_.HoldMemoryColours();
    }
}

std::optional<std::string> TForm1::ChooseEeFile(bool save) {
    TFileDialogCall call;
    call.Save = save;
    call.Directory = DialogFolder();
    call.Filter = EeFilter;
    call.FilterIndex = 0;
    const auto chosen = RunFileDialog(call);
    if (!chosen) {
        return std::nullopt;
    }
    std::string path = WithExtensionIfNone(*chosen, ".bin");
    if (path.size() > kDialogPathLimit) {
        ShowStatus("Can't open file !", kRed, 160, 20);
        return std::nullopt;
    }
    return path;
}

void TForm1::ButtonERClick() {
    const auto range =
        EeReadRange(ParseNumber(TextOf(EditEEfrom)), ParseNumber(TextOf(EditEEto)), ShownEeSize_);
    if (!range) {
        return;
    }
    const auto path = ChooseEeFile(true);
    if (!path) {
        return;
    }
    // Whether the job could be posted is not shown: a busy or closed link does nothing.
    if (Jobs_->Post([&] { return Link->RequestEeDownload(range->From, range->Count); }, *path) ==
        PostResult::Posted) {
        PostedJob("ee-read", *path);
    }
    Tick_.JobPosted();
}

void TForm1::ButtonEWClick() {
    const auto range =
        EeWriteRange(ParseNumber(TextOf(EditEEfrom)), ParseNumber(TextOf(EditEEto)), ShownEeSize_);
    if (!range) {
        return;
    }
    const auto path = ChooseEeFile(false);
    if (!path) {
        return;
    }
    if (Jobs_->Post([&] {
            return Link->RequestEeUpload(range->From, range->Count, ReadEeUploadFile(*path));
        }) == PostResult::Posted) {
        PostedJob("ee-write", *path);
    }
    Tick_.JobPosted();
}

} // namespace tarnwick::window
