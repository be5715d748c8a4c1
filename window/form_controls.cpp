// The controls of the main window at their fixed places, with their names, captions,
// colours and fonts.
#include "window/child_widget.h"
#include "window/form1.h"
#include "window/label_width.h"
#include "window/palette_colour.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

namespace tarnwick::window {

namespace {

// The position counts from the parent's corner, not the window's: LabelProcessor at 35, 26 inside
// GroupHW at 8, 123 stands at 43, 149 in the window.
void Place(QWidget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
}

// Sizes are given in pixels, as the positions are, so text and fixed boxes keep their proportion
// whatever the screen's point size.
void SetFontPixels(QWidget* widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

// A fontPixels of 0 leaves the font inherited from the window; the same holds for Button.
QLabel* Label(QWidget* parent, const char* name, int left, int top, int width, int height,
              const char* caption, int fontPixels = 0) {
    auto* label = MakeChild<QLabel>(parent, caption);
    Place(label, name, left, top, width, height);
    if (fontPixels != 0) {
        SetFontPixels(label, fontPixels);
    }
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const char* caption, int fontPixels = 0) {
    auto* button = MakeChild<QPushButton>(parent, caption);
    Place(button, name, left, top, width, height);
    // In a dialog, an auto-default button takes over the Enter key while it has the focus.
    // Switched off here, Enter stays with the one button made the default, ButtonUpload.
    button->setAutoDefault(false);
    if (fontPixels != 0) {
        SetFontPixels(button, fontPixels);
    }
    return button;
}

// A read-only edit still lets the operator select and copy its text, which a disabled one would
// not.
QLineEdit* Edit(QWidget* parent, const char* name, int left, int top, int width, int height,
                const char* text, bool readOnly = false) {
    auto* edit = MakeChild<QLineEdit>(parent, text);
    Place(edit, name, left, top, width, height);
    edit->setReadOnly(readOnly);
    return edit;
}

// The direction follows from the size: 251 by 2 gives a horizontal line, 2 by 80 a vertical one.
// Equal sides would give a vertical line.
QFrame* Bevel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* bevel = MakeChild<QFrame>(parent);
    Place(bevel, name, left, top, width, height);
    bevel->setFrameShape(width > height ? QFrame::HLine : QFrame::VLine);
    bevel->setFrameShadow(QFrame::Sunken);
    return bevel;
}

QProgressBar* Progress(QWidget* parent, const char* name, int left, int top, int width,
                       int height) {
    auto* bar = MakeChild<QProgressBar>(parent);
    Place(bar, name, left, top, width, height);
    bar->setTextVisible(false);
    // A thousand steps instead of a hundred let the bar move by tenths of a percent: a value of
    // 255 stands for 25.5 %.
    bar->setRange(0, 1000);
    return bar;
}

} // namespace

// Creates the controls and sets the member pointers the other methods use, so it has to run before
// them; CreateStationControls, for one, connects ButtonLD, ButtonST, ButtonER and ButtonEW. Groups
// come before their children, and the widths are adjusted last, when captions and fonts are final.
void TForm1::CreateControls() {
    setObjectName("Form1");
    setWindowTitle("Tarnwick (All)");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    // The layout is absolute, so the size is fixed. A control that is moved must stay within 862
    // by 412: the progress bars, for instance, end at 280 + 577 = 857.
    setFixedSize(862, 412);

    LabelPSWD = Label(this, "LabelPSWD", 8, 13, 42, 13, "HEX File:");
    LabelInfo1 = Label(this, "LabelInfo1", 280, 38, 35, 24, "Info", 20);
    LabelInfo1->setAlignment(Qt::AlignCenter);
    LabelInfo = Label(this, "LabelInfo", 120, 69, 35, 24, "Info", 20);
    LabelInfo->setAlignment(Qt::AlignCenter);
    // A label normally lets its parent's background show through; with this it paints its own, so
    // a background colour in its palette becomes visible.
    LabelInfo->setAutoFillBackground(true);
    // Bevel2 and Bevel1 form one corner: the first ends at 38 + 80 = 118, where the second lies,
    // and both end at 497 on the right. Bevel3 and Bevel4 meet in the same way at the left, so
    // each pair has to be moved together.
    Bevel2 = Bevel(this, "Bevel2", 495, 38, 2, 80);
    Bevel1 = Bevel(this, "Bevel1", 246, 118, 251, 2);
    Bevel3 = Bevel(this, "Bevel3", 29, 37, 2, 52);
    Bevel4 = Bevel(this, "Bevel4", 29, 88, 20, 2);
    // The four instructions share their place with the connection controls: Label1 starts at 53,
    // 47, inside the port box, which reaches from 8 to 114 and from 39 to 60. Only one of the two
    // sets can be readable at a time.
    Label1 = Label(this, "Label1", 53, 47, 323, 21,
                   "1) Connect ignition (serial cable) & Power off", 17);
    Label2 = Label(this, "Label2", 55, 76, 160, 21, "2) Set used COM port", 17);
    Label3 = Label(this, "Label3", 53, 105, 168, 21, "3) Press upload button", 17);
    Label4 = Label(this, "Label4", 53, 134, 90, 21, "4) Power on", 17);
    LabelCreateList = Label(this, "LabelCreateList", 298, 100, 47, 13, "create list");
    LabelCreateList->hide();
    // These small labels are the punctuation around the edits created further down. With "["
    // ending at 283, the address edit from 283 to 341 and "]=" from 342, the row reads as
    // [address]=data.
    LabelSTLD2 = Label(this, "LabelSTLD2", 342, 96, 17, 18, "]=", 15);
    LabelSTLD1 = Label(this, "LabelSTLD1", 277, 96, 6, 18, "[", 15);
    LabelEE1 = Label(this, "LabelEE1", 505, 96, 5, 18, "-", 15);
    LabelEEinfo = Label(this, "LabelEEinfo", 466, 83, 34, 11, "eeprom ", 9);
    ButtonUpload = Button(this, "ButtonUpload", 120, 37, 145, 25, "Upload (F11)");
    ButtonUpload->setDefault(true);
    // The edit ends at 56 + 681 = 737 and the button starts at 743; these six pixels are the gap
    // into which the button can grow at the end of this method.
    EditFile = Edit(this, "EditFile", 56, 10, 681, 21, "...");
    ButtonSetFile = Button(this, "ButtonSetFile", 743, 8, 52, 25, "Open File");
    ComboBoxComPort = MakeChild<QComboBox>(this);
    Place(ComboBoxComPort, "ComboBoxComPort", 8, 39, 106, 21);
    ProgressBarTotal = Progress(this, "ProgressBarTotal", 280, 35, 577, 20);
    ProgressBarPart = Progress(this, "ProgressBarPart", 280, 58, 577, 8);
    ButtonConnect = Button(this, "ButtonConnect", 8, 71, 106, 25, "Connect");

    GroupHW = MakeChild<QGroupBox>(this, "Hardware informations");
    Place(GroupHW, "GroupHW", 8, 123, 844, 140);
    // The captions have different left edges but a common right one, such as 23 + 88 = 111 and 69
    // + 42 = 111, six pixels before the edits at 117. Keep that sum when a caption changes.
    LabelCustomer = Label(GroupHW, "LabelCustomer", 23, 48, 88, 13, "Customer version:");
    LabelHWKey = Label(GroupHW, "LabelHWKey", 69, 70, 42, 13, "HW Key:");
    LabelBLlen = Label(GroupHW, "LabelBLlen", 22, 92, 89, 13, "Bootloader length:");
    LabelBLver = Label(GroupHW, "LabelBLver", 17, 114, 94, 13, "Bootloader version:");
    LabelProcessor = Label(GroupHW, "LabelProcessor", 35, 26, 76, 13, "Processor type:");
    EditProcessor = Edit(GroupHW, "EditProcessor", 117, 23, 721, 21, "", true);
    EditCustomer = Edit(GroupHW, "EditCustomer", 117, 45, 721, 21, "", true);
    EditHWKey = Edit(GroupHW, "EditHWKey", 117, 67, 721, 21, "", true);
    EditBLlen = Edit(GroupHW, "EditBLlen", 117, 89, 721, 21, "", true);
    EditBLver = Edit(GroupHW, "EditBLver", 117, 111, 721, 21, "", true);

    GroupSet = MakeChild<QGroupBox>(this, "Firmware informations");
    Place(GroupSet, "GroupSet", 8, 267, 844, 137);
    LabelSetInfo = Label(GroupSet, "LabelSetInfo", 117, 14, 102, 21, "Firmware info", 17);
    LabelSetInfo->setAlignment(Qt::AlignCenter);
    LabelSN = Label(GroupSet, "LabelSN", 42, 67, 69, 13, "Serial number:");
    LabelLastProg = Label(GroupSet, "LabelLastProg", 23, 90, 88, 13, "Time of last prog.:");
    LabelVerHex = Label(GroupSet, "LabelVerHex", 30, 111, 81, 13, "Time/Ver of HEX:");
    LabelBoot = Label(GroupSet, "LabelBoot", 50, 45, 61, 13, "Booting flag:");
    // More than a display: StartPendingDownload passes this text on when it forms the download's
    // file name.
    EditVerHex = Edit(GroupSet, "EditVerHex", 116, 111, 721, 21, "", true);
    EditLastProg = Edit(GroupSet, "EditLastProg", 117, 86, 721, 21, "", true);
    EditSN = Edit(GroupSet, "EditSN", 117, 64, 721, 21, "", true);
    EditBoot = Edit(GroupSet, "EditBoot", 117, 42, 721, 21, "", true);

    // Automat raises this button's font to 15 points while automatic mode is on and returns it to
    // 8; the box itself keeps its size, so a longer caption has to fit at the larger font.
    ButtonAuto = Button(this, "ButtonAuto", 781, 72, 73, 25, "AUTO");
    CheckBoxAutoDisconnect =
        MakeChild<QCheckBox>(this, "Automatic disconnect after succesfully upload");
    Place(CheckBoxAutoDisconnect, "CheckBoxAutoDisconnect", 8, 99, 249, 17);
    CheckBoxAutoUpload = MakeChild<QCheckBox>(this, "Automatic upload of later HEX in Auto mode");
    Place(CheckBoxAutoUpload, "CheckBoxAutoUpload", 616, 99, 236, 17);
    ButtonSpecial = Button(this, "ButtonSpecial", 616, 72, 159, 17, "Create special updater", 9);
    ButtonSetFileExe = Button(this, "ButtonSetFileExe", 797, 8, 57, 25, "from EXE");
    ButtonDownload = Button(this, "ButtonDownload", 560, 72, 50, 21, "Download", 9);
    ButtonLD = Button(this, "ButtonLD", 426, 96, 24, 21, "LD");
    ButtonST = Button(this, "ButtonST", 400, 96, 24, 21, "ST");
    // The texts here and in the eeprom range below are only start values. The edits are writable
    // and get no validator here, so code that reads them must expect empty or malformed input.
    EditSTLDadr = Edit(this, "EditSTLDadr", 283, 97, 58, 21, "0x00");
    EditSTLDdat = Edit(this, "EditSTLDdat", 360, 97, 36, 21, "0x00");
    ButtonER = Button(this, "ButtonER", 560, 97, 25, 20, "ER");
    ButtonEW = Button(this, "ButtonEW", 585, 97, 25, 20, "EW");
    {
        // The font is read back from the button and changed, so family and size stay those of the
        // neighbouring ER button; only the style and the red text set EW apart.
        QFont bold = ButtonEW->font();
        bold.setBold(true);
        bold.setItalic(true);
        ButtonEW->setFont(bold);
        SetColourRole(ButtonEW, QPalette::ButtonText, ColourOf(kRed));
    }
    EditEEfrom = Edit(this, "EditEEfrom", 464, 96, 42, 21, "0x0000");
    EditEEto = Edit(this, "EditEEto", 512, 96, 47, 21, "0x3FFF");
    // Lies over parts of both groups. Being created after them, it is stacked above them when
    // shown, so moving this creation further up would put it behind the groups.
    RichEdit1 = MakeChild<QTextEdit>(this);
    Place(RichEdit1, "RichEdit1", 15, 208, 746, 209);
    RichEdit1->hide();
    // Belongs to the text field: both end at 761 on the right, and the button's lower edge at 202
    // leaves six pixels above the field.
    ButtonCopyInfo = Button(this, "ButtonCopyInfo", 655, 177, 106, 25, "Copy info");
    ButtonCopyInfo->hide();

    // Where the system's font is wider than the window's own, the field labels grow to
    // the left (they end where their edits begin), the numbered instructions to the right,
    // so no caption is cut; the row of check boxes is laid out with the window's mode.
    for (QLabel* label : {LabelPSWD, LabelCustomer, LabelHWKey, LabelBLlen, LabelBLver,
                          LabelProcessor, LabelSN, LabelLastProg, LabelVerHex, LabelBoot}) {
        // Growing keeps the right edge in place, and the alignment then holds the text against it;
        // left-aligned text in a widened label would drift away from its edit.
        GrowLabelToText(label, TLabelEdge::Right);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    for (QLabel* label : {Label1, Label2, Label3, Label4}) {
        GrowLabelToText(label, TLabelEdge::Left);
    }
    // "Open File" stands between the file's edit and "from EXE": it grows into the gap
    // before it.
    GrowToText(ButtonSetFile, TLabelEdge::Right);

    Timer1 = MakeChild<QTimer>(this);
    Timer1->setObjectName("Timer1");
    // Twenty ticks a second. Setting the interval does not start the timer, so no tick can arrive
    // while controls are still missing.
    Timer1->setInterval(50);
}

} // namespace tarnwick::window
