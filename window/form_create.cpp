// Start-up, settings and closing of the main window.
#include "archive/self_archive.h"
#include "front/auto/auto_detect.h"
#include "front/firmware/firmware_read.h"
#include "front/session/link_settings.h"
#include "front/session/reference_images.h"
#include "front/session/unit_record.h"
#include "front/startup/app_mode.h"
#include "platform/app_paths.h"
#include "product/station_markers.h"
#include "window/caption.h"
#include "window/child_widget.h"
#include "window/companion_bus.h"
#include "window/fit_to_monitor.h"
#include "window/form1.h"
#include "window/hot_key.h"
#include "window/message_box.h"
#include "window/palette_colour.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <fstream>
#include <vector>

namespace tarnwick::window {

namespace {

// The window class companions address this window by.
constexpr const char* OwnWindowClass = "TForm1";

} // namespace

// Construction only builds the controls and wires their signals; mode, settings and link are left
// to CreateForm, which can refuse the start. Jobs_ works on *Link, so Link has to exist before
// this initialiser runs.
TForm1::TForm1(TFormStart start)
    : Start_(std::move(start)),
      Jobs_(std::make_unique<JobSession>(*Link, DefaultUnitRecordPath())) {
    CreateControls();
    CreateStationControls();
    // CreateForm reads the application mode from this path, so a start that names another
    // executable takes that file's mode.
    Executable_ = Start_.Executable.empty() ? OwnExecutable() : Start_.Executable;

    ReopenTimer_.setSingleShot(true);
    connect(&ReopenTimer_, &QTimer::timeout, this, [this] { ReopenPort(); });
    // The button passes true, whereas F11 and the desktop-wide grab pass false.
    connect(ButtonUpload, &QPushButton::clicked, this, [this] { Upload(true); });
    connect(ButtonConnect, &QPushButton::clicked, this, [this] { Connect(true); });
    connect(ButtonDownload, &QPushButton::clicked, this, [this] { Download(); });
    connect(ButtonSetFile, &QPushButton::clicked, this, [this] { SetFile(false); });
    connect(ButtonSetFileExe, &QPushButton::clicked, this, [this] { SetFile(true); });
    connect(ButtonAuto, &QPushButton::clicked, this, [this] { Automat(false); });
    connect(ButtonSpecial, &QPushButton::clicked, this, [this] { CreateUpdater(); });
    connect(EditFile, &QLineEdit::textChanged, this, [this] { ChangeEdit(); });
    // activated fires only on the user's own choice, so RebuildPortList can refill the list and
    // set its index without changing ComPortNumber.
    connect(ComboBoxComPort, &QComboBox::activated, this, [this] { ComChange(); });
    // toggled also fires when LoadSettings changes the box by setChecked, so this handler can run
    // during start-up and not only on a click.
    connect(CheckBoxAutoDisconnect, &QCheckBox::toggled, this,
            [this] { CheckBoxAutoDisconnectClick(); });
    connect(CheckBoxAutoUpload, &QCheckBox::toggled, this, [this] { CheckBoxUploadClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // F11 inside the window; the desktop-wide grab covers the other programs.
    auto* f11 = MakeChild<QShortcut>(this, QKeySequence(Qt::Key_F11));
    connect(f11, &QShortcut::activated, this, [this] { Upload(false); });
}

TForm1::~TForm1() {
    Timer1->stop();
}

QColor TForm1::Neutral() {
    return QGuiApplication::palette().color(QPalette::Button);
}

// The box runs while this call waits for the answer, and Timer1 goes on firing meanwhile.
// MessageBoxOpen makes Timer1Timer return early until the answer is in.
int TForm1::ShowMessageBox(const std::string& text, const std::string& title, int style) {
    MessageBoxOpen = 1;
    const int answer = RunMessageBox({text, title, style});
    MessageBoxOpen = 0;
    return answer;
}

bool TForm1::CreateForm() {
    NormalClientWidth = ProgressBarTotal->x() + ProgressBarTotal->width() + 5;
    CompactClientHeight = CheckBoxAutoDisconnect->y() + CheckBoxAutoDisconnect->height() + 5;
    FullClientHeight = GroupSet->y() + GroupSet->height() + 5;
    UpdaterClientHeight = Label4->y() + Label4->height() + 105;
    AppMode = kAppModeNormal;

    if (!std::ifstream(Executable_, std::ios::binary).is_open()) {
        ShowMessageBox("Can't open myself !", "Error", MbOk);
        return false;
    }
    const AppModeDecision mode = DetectMode(Executable_);
    if (mode.Corrupted) {
        ShowMessageBox(std::string(kCorruptedText), "Error", MbIconError | MbOk);
        RefusedExitCode = 0;
        return false;
    }
    AppMode = mode.AppMode;
    IncludedFirmwareName = mode.IncludedFirmwareName;

    SkipVerify = NonVerifyMarkerPresent() ? 1 : 0;
    std::string caption;
    if (AppMode == kAppModeNormal) {
        BuildMark = BuildMarkOfExecutable(Executable_);
        caption = NormalCaption(BuildMark, SkipVerify != 0);
    } else {
        BuildMark = mode.BuildMark;
        caption = ModeCaption(mode) + (SkipVerify != 0 ? " <non verify>" : "");
        // The firmware an updater programs is the one it carries, never a file on disk.
        IncludedFirmware = IncludedFirmwareFile(SelfArchive(), IncludedFirmwareName);
    }
    setWindowTitle(QString::fromStdString(caption));
    AutoDirFailed = 0;

    SettingsFileName = SettingsFileFor(AppMode);
    Settings.Load(SettingsFileName);
    LinkSettings linkSettings;
    linkSettings.ScrambleKey = ScrambleKeyFromSettings(Settings);
    linkSettings.SpeedCode = SpeedCodeFromSettings(Settings);
    linkSettings.SkipVerify = SkipVerify != 0;
    linkSettings.ReferenceImages = ReferenceImagesBesideProgram();
    (void)Link->Configure(std::move(linkSettings)); // no port is open yet
    if (AppMode == kAppModeNormal) {
        Signatures = SignatureTrustOf(Settings, SettingsFileName.parent_path(), {});
    }
    LoadSettings();
    if (AppMode != kAppModeNormal) {
        AutoMode = 0;
        AutoDisconnect = 1;
        AutoUpload = 1;
        FirmwarePath.clear();
    }
    EditFile->setText(QString::fromStdString(FirmwarePath));
    ClearStatus(100);
    HideProgress();
    LastLinkState = -1;
    Tick_.Reset(AppMode);

    for (QLineEdit* edit : {EditCustomer, EditHWKey}) {
        SetColourRole(edit, QPalette::Base, ColourOf(kYellow));
    }
    for (QLineEdit* edit :
         {EditProcessor, EditBLlen, EditBLver, EditBoot, EditSN, EditLastProg, EditVerHex}) {
        SetColourRole(edit, QPalette::Base, Neutral());
    }
    AutoFoundPath.clear();
    TestMode = TestStationNumber();
    RefreshMemoryTools();
    if (AutoMode == 1) {
        Connect(false);
    }
    AutoDetectDone = 0;
    if (AppMode == kAppModeNormal) {
        for (QWidget* widget : std::initializer_list<QWidget*>{Label1, Label2, Label3, Label4,
                                                               Bevel1, Bevel2, Bevel3, Bevel4}) {
            widget->hide();
        }
        LayOutToolRow();
    } else {
        LayOutUpdater();
    }
    if (Start_.GrabHotKey) {
        HotKey_ = std::make_unique<TGlobalHotKey>([this] { Upload(false); });
    }
    if (Start_.JoinBus) {
        Bus_ = std::make_unique<TCompanionBus>(OwnWindowClass,
                                               [this](std::uint32_t wParam, std::uint32_t lParam) {
                                                   CompanionRequest(wParam, lParam);
                                               });
    }
    MessageBoxOpen = 0;
    StartupDone = 1;
    if (Start_.StartTimer) {
        Timer1->start();
    }
    return true;
}

void TForm1::LoadSettings() {
    // Without a stored position the window keeps the frame position it has now.
    const int left = Settings.ReadInteger(kSettingsSection, "Left", frameGeometry().x());
    const int top = Settings.ReadInteger(kSettingsSection, "Top", frameGeometry().y());
    PlaceOnMonitor(left, top, NormalClientWidth, CompactClientHeight);

    // For example, a stored 7 stays 7, while 0 or 300 becomes 1.
    const int port = Settings.ReadInteger(kSettingsSection, "ComPort", 1);
    // A number outside the COM range names no port the window could ever list.
    ComPortNumber = port >= 1 && port <= 255 ? static_cast<std::uint32_t>(port) : 1;
    AutoMode = static_cast<std::uint32_t>(Settings.ReadInteger(kSettingsSection, "Auto", 0));
    Automat(true);
    FirmwarePath = Settings.ReadString(kSettingsSection, "Dir", "");
    AutoDisconnect = Settings.ReadInteger(kSettingsSection, "AutoDisconnect", 0);
    CheckBoxAutoDisconnect->setChecked(AutoDisconnect != 0);
    AutoUpload = Settings.ReadInteger(kSettingsSection, "AutoUpload", 0);
    CheckBoxAutoUpload->setChecked(AutoUpload != 0);
}

void TForm1::PlaceOnMonitor(int left, int top, int clientWidth, int clientHeight) {
    move(left, top);
    setFixedSize(clientWidth, clientHeight);

    // Measured after setFixedSize, so the rectangle to fit has the new size and includes the
    // frame.
    const QRect outer = frameGeometry();
    const TRect wanted{left, top, left + outer.width(), top + outer.height()};
    std::vector<TRect> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Right and Bottom lie one past the last pixel: a screen at x 0 with width 1920 gives
        // 1920, where QRect::right() would give 1919.
        const QRect bounds = screen->geometry();
        monitors.push_back(
            {bounds.x(), bounds.y(), bounds.x() + bounds.width(), bounds.y() + bounds.height()});
    }
    const TRect fitted = FitToMonitor(wanted, monitors);
    move(fitted.Left, fitted.Top);
    // The frame is the window's own: what the monitor clips comes off the client area.
    const int clipWidth = (wanted.Right - wanted.Left) - (fitted.Right - fitted.Left);
    const int clipHeight = (wanted.Bottom - wanted.Top) - (fitted.Bottom - fitted.Top);
    // If an outer width of 400 is fitted into 360, clipWidth is 40 and a client width of 390
    // becomes 350.
    if (clipWidth > 0 || clipHeight > 0) {
        setFixedSize(clientWidth - clipWidth, clientHeight - clipHeight);
    }
}

void TForm1::SaveSettings() {
    // Read again first: keys another program wrote meanwhile are kept, as the platform's
    // INI functions write one key at a time.
    Settings.Load(SettingsFileName);
    // Left and Top are the frame's corner, which is also what move() takes, so a restored window
    // does not drift by the frame's thickness. LoadSettings reads back only the position; the size
    // comes from the layout.
    const QRect outer = frameGeometry();
    Settings.WriteInteger(kSettingsSection, "Left", outer.x());
    Settings.WriteInteger(kSettingsSection, "Top", outer.y());
    Settings.WriteInteger(kSettingsSection, "Height", outer.height());
    Settings.WriteInteger(kSettingsSection, "Width", outer.width());
    Settings.WriteInteger(kSettingsSection, "ComPort", static_cast<int>(ComPortNumber));
    Settings.WriteInteger(kSettingsSection, "Auto", static_cast<int>(AutoMode));
    Settings.WriteInteger(kSettingsSection, "AutoDisconnect", AutoDisconnect);
    Settings.WriteInteger(kSettingsSection, "AutoUpload", AutoUpload);
    Settings.WriteString(kSettingsSection, "Dir", FirmwarePath);
    Settings.Save(SettingsFileName);
}

// The question is asked only while a job is pending on a running worker; an idle connection closes
// without one. False means the window must stay open, and nothing has been saved then.
bool TForm1::CloseForm() {
    if (Link->WorkerRunning() && StartupDone == 1 && Jobs_->View().Pending) {
        if (ShowMessageBox("Connection is in procces...\nAre you sure to disconnect now ?",
                           "Warning", MbIconWarning | MbYesNo) != IdYes) {
            return false;
        }
    }
    if (StartupDone == 1) {
        SaveSettings();
    }
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!CloseForm()) {
        event->ignore();
        return;
    }
    // Stopped only after the close is agreed, so a refused close leaves the ticks running.
    Timer1->stop();
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The default button, unless another button has the focus.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        // The cast gives null both when nothing has the focus and when the focused widget is no
        // push button, for example an edit field; Enter then means Upload.
        QPushButton* target = focused != nullptr ? focused : ButtonUpload;
        if (target->isEnabled() && target->isVisible()) {
            target->click();
        }
        // Enter is used up even if the target is disabled or hidden; it does not fall back to
        // another button.
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarnwick::window
