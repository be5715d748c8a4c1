#pragma once

#include "front/firmware/signature_trust.h"
#include "front/for_window/status_line.h"
#include "front/for_window/unit_count.h"
#include "front/for_window/window_tick.h"
#include "front/session/job_session.h"
#include "link/czutchan.h"
#include "platform/ini_file.h"
#include "platform/port_catalogue.h"
#include "window/file_dialog.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

namespace tarnwick {
class AutoDetector;
}

namespace tarnwick::window {

class TCompanionBus;
class TGlobalHotKey;

// How the window is started: the program's arguments and its executable, and whether
// the window reaches out to the desktop (timer, hot key, session bus). Tests switch the
// outside world off and drive the tick themselves.
struct TFormStart {
    std::vector<std::string> Arguments; // after the program name ("/EXEDIR" and a folder)
    std::filesystem::path Executable;   // empty: the running executable
    bool StartTimer = true;
    bool GrabHotKey = true;
    bool JoinBus = true;
};

// The link's state as the window sees it.
enum TLinkState : int { LinkClosed = 0, LinkWaiting = 1, LinkConnected = 2 };

// The window's widgets, at their fixed places, and its state: the window's own, reached from
// outside only by the window's tests (TFormTestAccess).
struct TFormFields {
    // --- Controls, in the form's order ---------------------------------------------
    QLabel* LabelPSWD = nullptr;
    QLabel* LabelInfo1 = nullptr;
    QLabel* LabelInfo = nullptr;
    QFrame* Bevel2 = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel3 = nullptr;
    QFrame* Bevel4 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* LabelCreateList = nullptr;
    QLabel* LabelSTLD2 = nullptr;
    QLabel* LabelSTLD1 = nullptr;
    QLabel* LabelEE1 = nullptr;
    QLabel* LabelEEinfo = nullptr;
    QPushButton* ButtonUpload = nullptr;
    QLineEdit* EditFile = nullptr;
    QPushButton* ButtonSetFile = nullptr;
    QComboBox* ComboBoxComPort = nullptr;
    QProgressBar* ProgressBarTotal = nullptr;
    QProgressBar* ProgressBarPart = nullptr;
    QPushButton* ButtonConnect = nullptr;
    QGroupBox* GroupHW = nullptr;
    QLabel* LabelCustomer = nullptr;
    QLabel* LabelHWKey = nullptr;
    QLabel* LabelBLlen = nullptr;
    QLabel* LabelBLver = nullptr;
    QLabel* LabelProcessor = nullptr;
    QLineEdit* EditProcessor = nullptr;
    QLineEdit* EditCustomer = nullptr;
    QLineEdit* EditHWKey = nullptr;
    QLineEdit* EditBLlen = nullptr;
    QLineEdit* EditBLver = nullptr;
    QGroupBox* GroupSet = nullptr;
    QLabel* LabelSetInfo = nullptr;
    QLabel* LabelSN = nullptr;
    QLabel* LabelLastProg = nullptr;
    QLabel* LabelVerHex = nullptr;
    QLabel* LabelBoot = nullptr;
    QLineEdit* EditVerHex = nullptr;
    QLineEdit* EditLastProg = nullptr;
    QLineEdit* EditSN = nullptr;
    QLineEdit* EditBoot = nullptr;
    QPushButton* ButtonAuto = nullptr;
    QCheckBox* CheckBoxAutoDisconnect = nullptr;
    QCheckBox* CheckBoxAutoUpload = nullptr;
    QPushButton* ButtonSpecial = nullptr;
    QPushButton* ButtonSetFileExe = nullptr;
    QPushButton* ButtonDownload = nullptr;
    QPushButton* ButtonLD = nullptr;
    QPushButton* ButtonST = nullptr;
    QLineEdit* EditSTLDadr = nullptr;
    QLineEdit* EditSTLDdat = nullptr;
    QPushButton* ButtonER = nullptr;
    QPushButton* ButtonEW = nullptr;
    QLineEdit* EditEEfrom = nullptr;
    QLineEdit* EditEEto = nullptr;
    QTextEdit* RichEdit1 = nullptr;
    QPushButton* ButtonCopyInfo = nullptr;
    QTimer* Timer1 = nullptr;
    // The test station's count of units programmed and failed in this run, beside the
    // status line.
    QLabel* LabelUnitCount = nullptr;

    // --- State of the window ----------------------------------------------------------
    std::string FirmwarePath;
    std::uint32_t RemoteValue = 0;
    int StartupDone = 0;
    std::filesystem::path SettingsFileName;
    IniFile Settings;
    int NormalClientWidth = 0;
    int FullClientHeight = 0;
    int CompactClientHeight = 0;
    int UpdaterClientHeight = 0;
    std::uint32_t ComPortNumber = 1;
    std::array<std::uint8_t, 256> PortPresent{};
    std::unique_ptr<CZUTchan> Link = std::make_unique<CZUTchan>();
    int LastLinkState = -1;
    std::uint32_t TestMode = 0;
    std::uint32_t AutoMode = 0;
    int AutoDetectDone = 0;
    int AutoDisconnect = 0;
    int AutoUpload = 0;
    int AutoDirFailed = 0;
    std::string AutoFoundPath;
    std::uint32_t MessageBoxOpen = 0;

    // Process-wide state decided at start-up.
    int AppMode = 0;
    int SkipVerify = 0;
    std::string BuildMark;
    std::string IncludedFirmwareName;
    // An updater's included firmware, read out of its archive once at the start.
    FirmwareFile IncludedFirmware;
    // The site's trust in firmware signatures (section "SIGNATURES"); an updater's firmware
    // was checked when the updater was built, so only the normal tool reads it.
    SignatureTrust Signatures;

    // The file chosen in the download's save dialog (the dialog keeps it between uses).
    std::string SaveDialog1FileName;
    // Whether the port scan registers real serial devices seen for the first time (tests
    // keep the machine's own devices out of their port lists).
    PortScan PortListScan = PortScan::RegisterNew;

    // The process's exit code when CreateForm refused to start: 1 when the executable
    // cannot be read, 0 for an executable whose archive is corrupted.
    int RefusedExitCode = 1;
};

// The main window: the operator's controls at their fixed places, the 50 ms tick whose
// decisions WindowTick makes, and the commands behind the buttons. It never talks to the
// unit itself: it posts jobs through its JobSession and follows them there.
class TForm1 : public QWidget, private TFormFields, private WindowTickHost {
public:
    explicit TForm1(TFormStart start = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The window's create event. False when the process must end, with ExitCode().
    bool CreateForm();
    int ExitCode() const { return RefusedExitCode; }

    // --- What the operator, the desktop and the companions start -----------------------
    // One tick of the 50 ms timer.
    void Timer1Timer();
    TLinkState CurrentLinkState() const;
    // sender: whether an operator pressed a button (false when the program calls it).
    void Connect(bool sender);
    void Upload(bool sender);
    void Download();
    void SetFile(bool fromExe);
    void ChangeEdit();
    void Automat(bool fromWindow);
    void CheckBoxAutoDisconnectClick();
    void CheckBoxUploadClick();
    // "Create special updater": the chosen firmware into an updater beside it.
    void CreateUpdater();
    void ButtonLDClick();
    void ButtonSTClick();
    void ButtonERClick();
    void ButtonEWClick();
    void ComChange();
    // A companion message: wParam and lParam as the message carried them.
    void CompanionRequest(std::uint32_t wParam, std::uint32_t lParam);
    // A directory search of automatic mode is still running: the upload's checks wait.
    bool AutoSearchRunning() const;

    // The neutral background of the status line and the fields.
    static QColor Neutral();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TFormTestAccess;

    int ShowMessageBox(const std::string& text, const std::string& title, int style);
    void LoadSettings();
    void SaveSettings();
    // Moves the window to (left, top) at the given client size, then onto the monitor it
    // overlaps best; what the monitor clips comes off the client area.
    void PlaceOnMonitor(int left, int top, int clientWidth, int clientHeight);

    // colour: none for the neutral background.
    void ShowStatus(const std::string& text, std::optional<Rgb> colour, int holdTicks,
                    int priority);
    void ShowStatus(const StatusShow& show);
    void ClearStatus(int priority);
    // The status line as StatusLine holds it.
    void PresentStatus();
    void ShowPhaseText(const std::string& text);
    void HideProgress();
    void ShowProgress(int overall, int step);

    void RefreshUnitInformation();
    void RefreshMemoryTools();
    void CheckAndStartUpload() override;
    void StartPendingDownload() override;
    // The reduced window of the updater and the fuse tester.
    void LayOutUpdater();
    // The row of the check boxes, and at the test station of the memory and EEPROM tools,
    // laid out for the system's font; the window widens when the row needs it.
    void LayOutToolRow();

    bool ScanSerialPorts();
    void RebuildPortList();
    void NotifyCompanions(std::uint32_t port, std::uint32_t code);
    void CalibrationStep() override;

    // What the tick reads and does (WindowTickHost).
    bool UnitConnected() const override;
    JobView Job() const override;
    int HeadTableStatus() const override;
    bool Calibrating() const override;
    bool AutoDisconnectOn() const override;
    void PostIdentify() override;
    void RefreshStatusDisplay() override;
    void AutoDetectStep() override;
    void Disconnect() override;
    void PortDismounted() override;
    void ClearUpdaterTexts() override;
    void WithdrawStuckJob() override;
    void ExpireStatus() override;
    void ReleaseMemoryColours() override;
    void RescanPorts() override;

    void CreateControls();
    // CloseForm: false when the window must stay open.
    bool CloseForm();
    void SetClientHeight(int height);
    void SetButtonsEnabled(bool enabled);
    void SetInstructionColor(const QColor& color);
    void HandleJobEnd();
    // The worker started on the open port, and the window shows it connected.
    void StartLink();
    void PostedJob(const char* command, const std::string& file);
    void CreateStationControls();
    void CountUploadEnd(bool failed);
    std::optional<std::string> ChooseEeFile(bool save);
    std::string ExecutableFolder() const;
    std::string DialogFolder() const;

    WindowTick Tick_;
    StatusLine Status_;
    TFormStart Start_;
    std::filesystem::path Executable_;
    std::unique_ptr<JobSession> Jobs_;
    std::unique_ptr<TCompanionBus> Bus_;
    std::unique_ptr<TGlobalHotKey> HotKey_;
    std::unique_ptr<AutoDetector> AutoDetector_;
    // Why the site's directory table was not used, shown once automatic mode runs.
    std::string AutoTableError_;
    // The EEPROM size the row of tools last showed; the link's own fields belong to the
    // worker while a job runs.
    int ShownEeSize_ = 0;
    // A port a companion held was asked for; the second try to open it waits for
    // kCompanionReleaseMs on a timer, never on the window's thread.
    static constexpr int kCompanionReleaseMs = 800;
    QTimer ReopenTimer_;
    int ReopenPort_ = 0;
    void ReopenPort();
    UnitCount UnitCount_;
    // The device of each present port, shown as its entry's tooltip.
    std::array<std::string, 256> PortDevices_{};
};

} // namespace tarnwick::window
