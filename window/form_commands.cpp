// The operator's commands: connect, upload, download, the firmware file choice,
// automatic mode and the option boxes.
#include "front/decide/download_decision.h"
#include "front/decide/upload_decision.h"
#include "front/firmware/firmware_read.h"
#include "front/firmware/firmware_signature.h"
#include "front/for_window/download_name.h"
#include "front/for_window/file_choice_decision.h"
#include "front/session/end_texts.h"
#include "product/firmware_info.h"
#include "product/station_markers.h"
#include "window/file_dialog.h"
#include "window/form1.h"
#include "window/message_box.h"
#include "window/palette_colour.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fstream>

namespace tarnwick::window {

namespace {

// Codes of the companion notices.
constexpr std::uint32_t NoticePortBusy = 0x7FFFFFA2;
constexpr std::uint32_t NoticePortReleased = 0x7FFFFFA4;

constexpr const char* DisconnectQuestion =
    "Connection is in procces...\nAre you sure to disconnect now ?";
constexpr const char* FirmwareFilter = "Hex files (*.hex + *.mot)|*.hex;*.mot|Intel hex "
                                       "(*.hex)|*.hex|Motorola hex (*.mot)|*.mot|All files "
                                       "(*.*)|*.*";
constexpr const char* DownloadFilter = "Intel hex (*.hex)|*.HEX";

// An empty path counts as unreadable. The stream is a temporary, so the file is closed again
// before the caller goes on, and nothing stays open between this check and the later reading.
bool Readable(const std::string& path) {
    return !path.empty() && std::ifstream(path, std::ios::binary).is_open();
}

// The file edit of automatic mode, which the detection fills.
const QColor AutoFileColour(0, 255, 255);

} // namespace

std::string TForm1::ExecutableFolder() const {
    return Executable_.parent_path().string();
}

// The switch must be the first argument and the folder the second: "/EXEDIR" "D:/fw" gives
// "D:/fw". With the switch alone, or with anything else in front, the folder of the executable is
// taken. The size is checked first because at() throws beyond the end.
std::string TForm1::DialogFolder() const {
    const auto& args = Start_.Arguments;
    if (args.size() >= 2 && args.at(0) == "/EXEDIR") {
        return args.at(1);
    }
    return ExecutableFolder();
}

void TForm1::Connect(bool sender) {
    if (Link->WorkerRunning()) {
        if (Jobs_->View().Pending &&
            ShowMessageBox(DisconnectQuestion, "Warning", MbIconWarning | MbYesNo) != IdYes) {
            return;
        }
        // A job that ended since the last tick is handled first, so that a download's
        // file is written and its record complete before the port goes.
        HandleJobEnd();
        if (Link->ClosePort() != StopResult::Stopped) {
            ShowStatus(Link->State().ErrorText, kRed, 160, 20);
            return;
        }
        if (auto warning = Jobs_->JobAbandoned("disconnected")) {
            ShowMessageBox(*warning, "Error", MbIconError | MbOk);
        }
        if (sender) {
            ClearStatus(100);
        }
        RefreshStatusDisplay();
        if (AutoMode != 0) {
            AutoMode = 2;
        }
        NotifyCompanions(ComPortNumber, NoticePortReleased);
        ComboBoxComPort->setEnabled(true);
        Tick_.DropUpload();
        Tick_.DropDownload();
        return;
    }
    if (ReopenTimer_.isActive()) {
        return; // a companion is letting the port go; the second try comes by itself
    }
    ClearStatus(100);
    const int port = static_cast<int>(ComPortNumber);
    if (Link->OpenPort(port, CZUTchan::kOpenBaud)) {
        NotifyCompanions(ComPortNumber, NoticePortBusy);
        // The companion gets a moment to let the port go; the window goes on meanwhile.
        ReopenPort_ = port;
        ReopenTimer_.start(kCompanionReleaseMs);
        return;
    }
    StartLink();
}

void TForm1::ReopenPort() {
    if (Link->OpenPort(ReopenPort_, CZUTchan::kOpenBaud)) {
        ShowStatus(Link->State().ErrorText, kRed, 160, 20);
        return;
    }
    StartLink();
}

void TForm1::StartLink() {
    if (Link->StartWorker() != StartResult::Started) {
        (void)Link->ClosePort();
        ShowStatus(TextWorkerNotStarted, kRed, 160, 20);
        return;
    }
    ClearStatus(100);
    RefreshStatusDisplay();
    if (AutoMode != 0) {
        AutoMode = 1;
    }
    ComboBoxComPort->setEnabled(false);
}

// Checks what can be checked at once and leaves a request; the unit's data and the file contents
// are judged later in CheckAndStartUpload. Outside normal mode the same button disconnects while
// the worker runs.
void TForm1::Upload(bool sender) {
    if (AppMode != kAppModeNormal && Link->WorkerRunning()) {
        Connect(sender);
        return;
    }
    if (!Tick_.Idle()) {
        return;
    }
    if (AppMode == kAppModeNormal) {
        // In automatic mode the file is tested only when HwTableStatus is 0; with another value
        // the request goes on without a readable file. In manual mode it must always be readable.
        const bool tryFile = AutoMode == 0 || Link->Head().HwTableStatus == 0;
        const std::string path = AutoMode != 0 ? EditFile->text().toStdString() : FirmwarePath;
        if (tryFile && !Readable(path)) {
            ShowStatus("Can't open file !", kRed, 160, 20);
            return;
        }
    }
    if (!Link->WorkerRunning()) {
        Connect(false);
    }
    // Requested after Connect, and also when the port was busy and ReopenTimer_ is still running,
    // so the request is already there when the second try succeeds.
    Tick_.RequestUpload();
}

void TForm1::CheckAndStartUpload() {
    // The file automatic mode is looking for is not known yet: the request waits.
    if (AutoSearchRunning()) {
        return;
    }
    std::string file = FirmwarePath;
    if (AppMode == kAppModeUpdater) {
        file = IncludedFirmwareName;
    } else if (AutoMode != 0) {
        file = EditFile->text().toStdString();
    }
    // Read once: the checks, the programmed bytes, the information block's mark and the
    // record's digest all come from this value.
    FirmwareFile firmware =
        AppMode == kAppModeUpdater ? IncludedFirmware : ReadFirmwareFile(file, AppMode);
    CheckFirmwareSignature(firmware, Signatures);
    bool confirmed = false;
    for (;;) {
        const UploadDecision decision = DecideUpload(AppMode, Link->Head(), firmware, confirmed);
        if (decision.Verdict == UploadVerdict::Go) {
            break;
        }
        if (decision.Verdict == UploadVerdict::Ask) {
            if (ShowMessageBox(decision.Text, "Warning", MbIconWarning | MbYesNo) != IdYes) {
                Tick_.DropUpload();
                return;
            }
            confirmed = true;
            continue;
        }
        if (decision.Verdict == UploadVerdict::Refuse) {
            ShowMessageBox(decision.Text, "Warning", MbIconError | MbOk);
        }
        Tick_.DropUpload();
        return;
    }
    Tick_.UploadStarted();
    if (Jobs_->Post([&] { return Link->RequestUpload(firmware); }) == PostResult::Posted) {
        Jobs_->JobPosted("upload", firmware);
    }
    ClearStatus(100);
}

void TForm1::Download() {
    if (!Tick_.Idle() || TestStationNumber() == 0) {
        return;
    }
    // Emptied before the dialog, so a cancelled choice leaves no name from an earlier download
    // behind.
    SaveDialog1FileName.clear();
    TFileDialogCall call;
    call.Save = true;
    call.Directory = DialogFolder();
    call.Filter = DownloadFilter;
    call.FilterIndex = 0;
    const auto chosen = RunFileDialog(call);
    if (!chosen) {
        return;
    }
    const std::string path = WithHexExtension(*chosen);
    SaveDialog1FileName = path;
    FirmwarePath = path;
    // In automatic mode the edit shows the file the detection found, so the download's path goes
    // to FirmwarePath only.
    if (AutoMode == 0) {
        EditFile->setText(QString::fromStdString(path));
    }
    if (!Link->WorkerRunning()) {
        Connect(false);
    }
    Tick_.RequestDownload();
}

void TForm1::StartPendingDownload() {
    if (auto refusal = DownloadRefusal(Link->Head().FirmwareInfo.at(kInfoBootFlag))) {
        ShowMessageBox(*refusal, "Error", MbIconError | MbOk);
        Tick_.DropDownload();
        return;
    }
    // The target lies in the chosen folder in both cases: the save dialog leaves the
    // process's current folder where it was.
    const std::string target = DownloadTargetPath(
        SaveDialog1FileName, EditVerHex->text().toStdString(), Link->Head().HardwareName);
    FirmwarePath = target;
    if (AutoMode == 0) {
        EditFile->setText(QString::fromStdString(target));
    }
    if (Jobs_->Post([this] { return Link->RequestDownload(); }, target) == PostResult::Posted) {
        PostedJob("download", target);
    }
    Tick_.DownloadStarted();
    ClearStatus(10);
}

// With fromWindow set, AutoMode already holds the wanted value and only the controls are brought
// in line. Otherwise the mode is switched first: 0 becomes 1, while 1 and 2 both become 0.
void TForm1::Automat(bool fromWindow) {
    if (!fromWindow) {
        AutoMode = AutoMode != 0 ? 0 : 1;
    }
    QFont font = ButtonAuto->font();
    if (AutoMode != 0) {
        font.setPointSize(15);
        ButtonAuto->setFont(font);
        SetColourRole(EditFile, QPalette::Base, AutoFileColour);
        EditFile->setReadOnly(true);
        ButtonSetFile->setEnabled(false);
        // Cleared before the step, which may fill it at once; the other order would lose a file
        // found right here.
        AutoFoundPath.clear();
        AutoDetectStep();
        return;
    }
    font.setPointSize(8);
    ButtonAuto->setFont(font);
    SetColourRole(EditFile, QPalette::Base, ColourOf(kWhite));
    EditFile->setReadOnly(false);
    ButtonSetFile->setEnabled(true);
    EditFile->setText(QString::fromStdString(FirmwarePath));
    AutoDetectDone = 0;
    // A file found by the detection becomes the manual choice when the mode is left. If none was
    // found, FirmwarePath from before automatic mode stands in the edit again.
    if (!AutoFoundPath.empty()) {
        FirmwarePath = AutoFoundPath;
        EditFile->setText(QString::fromStdString(FirmwarePath));
        AutoFoundPath.clear();
    }
}

void TForm1::CheckBoxAutoDisconnectClick() {
    AutoDisconnect = CheckBoxAutoDisconnect->isChecked() ? 1 : 0;
}

// AutoDetectStep copies this value into the detector at each step that gets that far, so a change
// takes effect without restarting the detection.
void TForm1::CheckBoxUploadClick() {
    AutoUpload = CheckBoxAutoUpload->isChecked() ? 1 : 0;
}

// Both buttons share this path: "from EXE" starts in DialogFolder() without a file name, the other
// one at the current firmware file. FirmwarePath and the edit change only after the file was
// chosen and a possible question answered with yes.
void TForm1::SetFile(bool fromExe) {
    TFileDialogCall call;
    call.FileName = FirmwarePath;
    if (fromExe) {
        call.FileName.clear();
        call.Directory = DialogFolder();
    }
    call.Filter = FirmwareFilter;
    call.FilterIndex = 1;
    const auto chosen = RunFileDialog(call);
    if (!chosen) {
        return;
    }
    // The head is read only while no job runs: the worker writes it during a job.
    const bool unitAnswers = Jobs_->View().Connected && !Jobs_->View().Pending;
    const std::string question = FileChoiceQuestion(unitAnswers, Link->Head(), *chosen, AppMode);
    if (!question.empty() &&
        ShowMessageBox(question, "Warning", MbIconWarning | MbYesNo) != IdYes) {
        return;
    }
    FirmwarePath = *chosen;
    EditFile->setText(QString::fromStdString(FirmwarePath));
}

// In automatic mode the text comes from the detection and must not overwrite the operator's own
// file, which Automat puts back later.
void TForm1::ChangeEdit() {
    if (AutoMode == 0) {
        FirmwarePath = EditFile->text().toStdString();
    }
}

} // namespace tarnwick::window
