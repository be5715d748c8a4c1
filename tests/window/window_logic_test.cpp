#include "window_fixture.h"

#include "platform/app_paths.h"
#include "platform/linux/port_map.h"
#include "product/firmware_info.h"
#include "tests/support/device_holder.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/temp_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <nlohmann/json.hpp>

#include <fstream>

namespace tarnwick::window_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window::IdNo;
using window::IdYes;
using window::LinkClosed;
using window::LinkConnected;
using window::LinkWaiting;

// Opaque colours, written as plain numbers so that the expected value does not come from the kRed,
// kGreen and kYellow constants the tests pass in.
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);
const QColor Yellow(255, 255, 0);

// Reads the colour from the label's palette and not from painted pixels, so it works without the
// window being drawn.
QColor StatusBackground(const TForm1& form) {
    return FieldsOf(form).LabelInfo->palette().color(QPalette::Window);
}

// Has to run before OpenWindow, since the window takes its settings while it opens. The path must
// stay the one the window itself writes at close, which the settings round trip below reads back.
void WriteSettings(const std::filesystem::path& folder, const std::string& text) {
    test::WriteFile(folder / "config" / "Tarnwick_v2.1.ini", text);
}

// Returns the entries in list order, so a comparison covers their number and sequence as well as
// their texts.
std::vector<std::string> ComboTexts(const QComboBox& combo) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(combo.count()));
    for (int i = 0; i < combo.count(); ++i) {
        texts.push_back(combo.itemText(i).toStdString());
    }
    return texts;
}

// --- Start-up and settings --------------------------------------------------------------

TEST_F(WindowTest, ControlsStandAtTheirDesignedPlacesWithTheirNames) {
    OpenWindow();
    struct Expected {
        const char* name;
        QRect geometry;
        const char* caption;
    };
    // A null caption means that the text is not compared. A row with a caption must name a
    // QPushButton: the cast in the loop gives null for another widget type, and its result is used
    // directly.
    const std::vector<Expected> table = {
        {"ButtonUpload", {120, 37, 145, 25}, "Upload (F11)"},
        {"EditFile", {56, 10, 681, 21}, nullptr},
        {"ButtonSetFileExe", {797, 8, 57, 25}, "from EXE"},
        {"ComboBoxComPort", {8, 39, 106, 21}, nullptr},
        {"ProgressBarTotal", {280, 35, 577, 20}, nullptr},
        {"ProgressBarPart", {280, 58, 577, 8}, nullptr},
        {"ButtonConnect", {8, 71, 106, 25}, "Connect"},
        {"GroupHW", {8, 123, 844, 140}, nullptr},
        {"EditHWKey", {117, 67, 721, 21}, nullptr},
        {"GroupSet", {8, 267, 844, 137}, nullptr},
        {"EditVerHex", {116, 111, 721, 21}, nullptr},
        {"ButtonSpecial", {616, 72, 159, 17}, "Create special updater"},
    };
    for (const auto& row : table) {
        // findChild searches the whole tree below the form by object name, so controls inside the
        // group boxes are found too. Their geometry is relative to their own parent widget.
        auto* widget = form_->findChild<QWidget*>(row.name);
        // Stops the test at a missing widget, because the next lines dereference the pointer.
        ASSERT_NE(widget, nullptr) << row.name;
        EXPECT_EQ(widget->geometry(), row.geometry) << row.name;
        if (row.caption != nullptr) {
            EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text().toStdString(), row.caption);
        }
    }
    // Captions sized by the font keep their fixed place; they only grow to fit.
    EXPECT_EQ(Fields().CheckBoxAutoDisconnect->pos(), QPoint(8, 99));
    // Lower bounds are used where the width depends on the installed font; an exact width would
    // tie the test to one machine.
    EXPECT_GE(Fields().CheckBoxAutoDisconnect->width(), 249);
    // QRect::right() is left + width - 1, so a button designed at x = 743 with width 52 ends at
    // 794. Checking the right edge together with a minimum width shows that a longer caption makes
    // the button grow to the left.
    EXPECT_EQ(Fields().ButtonSetFile->geometry().right(), 743 + 52 - 1);
    EXPECT_EQ(Fields().ButtonSetFile->y(), 8);
    EXPECT_GE(Fields().ButtonSetFile->width(), 52);
    EXPECT_EQ(Fields().ButtonSetFile->height(), 25);
    EXPECT_EQ(Fields().ButtonSetFile->text().toStdString(), "Open File");
    // The same rule for a label: 69 + 42 - 1 = 110 is its fixed right edge, whatever width the
    // font gives it.
    EXPECT_EQ(Fields().LabelHWKey->geometry().right(), 69 + 42 - 1);
    EXPECT_EQ(Fields().GroupHW->title().toStdString(), "Hardware informations");
    EXPECT_EQ(Fields().EditCustomer->palette().color(QPalette::Base), Yellow);
    EXPECT_EQ(form_->font().pixelSize(), 11);
    EXPECT_EQ(Fields().LabelInfo->font().pixelSize(), 20);
    // Outside test mode the station's controls are hidden and automatic mode is off.
    EXPECT_TRUE(Fields().ButtonDownload->isHidden());
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false when
    // just a parent is not shown, and would say less here.
    EXPECT_TRUE(Fields().ButtonAuto->isHidden());
    EXPECT_TRUE(Fields().ButtonLD->isHidden());
    EXPECT_FALSE(Fields().ButtonSpecial->isHidden());
    EXPECT_TRUE(Fields().Label1->isHidden());
}

TEST_F(WindowTest, CaptionCarriesTheBuildMarkAndTheNonVerifyMarker) {
    // The build mark is the part of the program name before the underscore: "200124a_tarnwick"
    // gives "200124a". The second half of the test uses a name without an underscore and gets an
    // empty mark.
    OpenWindow({}, "200124a_tarnwick");
    EXPECT_EQ(CaptionShown(), "Tarnwick 2.1 REV       /build:200124a/");
    EXPECT_EQ(Fields().BuildMark, "200124a");
    EXPECT_FALSE(Fields().Link->Settings().SkipVerify);
    // The first window must be gone before the marker is written, so that the second one meets it
    // while opening.
    form_.reset();

    // The file is written empty, so its presence alone turns verification off. It is a different
    // file from test_wendol.txt, which the download tests fill with TEST_ENABLE to get the
    // station's controls.
    test::WriteFile(folder_ / "station" / "Test_Wendol_zut.txt", "");
    OpenWindow({}, "tarnwick");
    EXPECT_EQ(CaptionShown(), "Tarnwick 2.1 REV  <non verify>");
    EXPECT_EQ(Fields().BuildMark, "");
    EXPECT_EQ(Fields().SkipVerify, 1);
    // The flag has to reach the link's settings as well as the caption, or the window would
    // announce a mode the link does not work in.
    EXPECT_TRUE(Fields().Link->Settings().SkipVerify);
}

TEST_F(WindowTest, WithoutSettingsTheDefaultsHoldAndTheWindowIsCompact) {
    OpenWindow();
    EXPECT_EQ(Fields().ComPortNumber, 1U);
    EXPECT_EQ(Fields().AutoMode, 0U);
    EXPECT_EQ(Fields().AutoDisconnect, 0);
    EXPECT_EQ(Fields().AutoUpload, 0);
    EXPECT_FALSE(Fields().CheckBoxAutoDisconnect->isChecked());
    // Compact means a client height of 121. The full height of 409 is kept aside and applied once
    // a unit is identified, as the connection test further down checks.
    EXPECT_EQ(form_->size(), QSize(862, 121));
    EXPECT_EQ(Fields().FullClientHeight, 409);
    EXPECT_EQ(Fields().UpdaterClientHeight, 260);
}

TEST_F(WindowTest, SettingsAreWrittenAtCloseAndTheWindowOpensCompactAgain) {
    OpenWindow();
    // Set in the field directly, so no COM3 device has to exist for the number to be saved.
    Fields().ComPortNumber = 3;
    Fields().CheckBoxAutoDisconnect->setChecked(true);
    // Setting the text is enough to change the firmware path, which the close then stores under
    // Dir. The file need not exist.
    Fields().EditFile->setText("/some/where/261201A_dci2_5.hex");
    ASSERT_TRUE(CloseWindow());
    // Destroys the window before the file is read and before a second one opens, so what the
    // second window shows can come from the settings file alone.
    form_.reset();

    std::ifstream in(folder_ / "config" / "Tarnwick_v2.1.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[BOOTLOADER]"), std::string::npos);
    EXPECT_NE(text.find("ComPort=3"), std::string::npos);
    EXPECT_NE(text.find("Height="), std::string::npos);
    // The texts are searched for one by one, so neither their order nor additional keys in the
    // file matter.
    EXPECT_NE(text.find("Width=862"), std::string::npos);
    EXPECT_NE(text.find("AutoDisconnect=1"), std::string::npos);
    EXPECT_NE(text.find("Dir=/some/where/261201A_dci2_5.hex"), std::string::npos);

    OpenWindow();
    EXPECT_EQ(Fields().ComPortNumber, 3U);
    EXPECT_EQ(Fields().AutoDisconnect, 1);
    EXPECT_TRUE(Fields().CheckBoxAutoDisconnect->isChecked());
    EXPECT_EQ(Fields().FirmwarePath, "/some/where/261201A_dci2_5.hex");
    EXPECT_EQ(Fields().EditFile->text().toStdString(), "/some/where/261201A_dci2_5.hex");
    // The saved size does not decide the opening size: without a connection the window starts
    // compact.
    EXPECT_EQ(form_->size(), QSize(862, 121));
}

TEST_F(WindowTest, GarbageSettingsAndALostMonitorGiveAUsableWindow) {
    // Mixes unusable values with one good one. ComPort=9999, Auto=zz and AutoUpload=x fall back to
    // 1, 0 and 0, while AutoDisconnect=1 is still taken, so one bad entry does not discard the
    // rest of the section.
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nLeft=50000\nTop=-40000\nComPort=9999\nAuto=zz\n"
                                  "AutoDisconnect=1\nAutoUpload=x\nDir=\n");
    OpenWindow();
    EXPECT_EQ(Fields().ComPortNumber, 1U);
    EXPECT_EQ(Fields().AutoMode, 0U);
    EXPECT_EQ(Fields().AutoDisconnect, 1);
    EXPECT_EQ(Fields().AutoUpload, 0);
    // The saved corner (50000, -40000) lies far off the screen. Intersection alone would accept a
    // sliver at the edge, so the right and top edges are checked too: the title bar must stay
    // within reach.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.intersects(form_->frameGeometry()))
        << form_->frameGeometry().x() << "," << form_->frameGeometry().y();
    EXPECT_LE(form_->frameGeometry().right(), screen.right());
    EXPECT_GE(form_->frameGeometry().top(), screen.top());
}

TEST_F(WindowTest, ClosingWhileAJobRunsAsksAndNoKeepsTheWindowWithoutSaving) {
    auto options = LockedDci2();
    // Slows down each page write so that the upload is still running when the window is asked to
    // close.
    options.pageProgramTime = 30ms;
    StartUnit(options);
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(SampleFirmware().string()));
    form_->Upload(true);
    // Waits for both the started request and a pending job, since the close asks its question
    // while a job is running.
    ASSERT_TRUE(TickUntil([&] {
        return TickState().Upload() == RequestState::Started && Fields().Link->State().JobPending;
    }));
    // Removes the file written above, so that its existence after a close proves that this close
    // saved the settings.
    std::filesystem::remove(folder_ / "config" / "Tarnwick_v2.1.ini");

    // A No must leave everything as it was: the close is refused and no settings file appears. The
    // Yes afterwards closes and saves, which also shows that the refused attempt did not block a
    // later one.
    answers_ = {IdNo};
    EXPECT_FALSE(CloseWindow());
    ASSERT_EQ(boxes_.size(), 1U);
    EXPECT_EQ(boxes_[0].Text, "Connection is in procces...\nAre you sure to disconnect now ?");
    EXPECT_EQ(boxes_[0].Title, "Warning");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "config" / "Tarnwick_v2.1.ini"));

    answers_ = {IdYes};
    EXPECT_TRUE(CloseWindow());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "config" / "Tarnwick_v2.1.ini"));
}

// --- The status line ----------------------------------------------------------------------

TEST_F(WindowTest, FirstTickAppliesTheClosedStateEvenThoughNothingChanged) {
    OpenWindow();
    // Plants values that do not fit a closed link. The link is closed before and after the tick,
    // so a refresh that ran on changes alone would leave them standing.
    Fields().ButtonConnect->setText("stale");
    Fields().ButtonUpload->setEnabled(false);
    Fields().ProgressBarTotal->show();
    Tick();
    EXPECT_EQ(TickState().TickCount(), 1);
    EXPECT_EQ(Fields().LastLinkState, LinkClosed);
    EXPECT_EQ(Fields().ButtonConnect->text().toStdString(), "Connect");
    EXPECT_TRUE(Fields().ButtonUpload->isEnabled());
    EXPECT_TRUE(Fields().ProgressBarTotal->isHidden());
    EXPECT_EQ(form_->size(), QSize(862, 121));
}

TEST_F(WindowTest, APhaseTextWaitsWhileARedErrorHoldsTheLine) {
    OpenWindow();
    // The last two arguments are the hold time in ticks and the priority. Priority 20 with a hold
    // of 80 keeps out "Upload" with priority 9.
    window::TFormTestAccess::ShowStatus(*form_, "COM Open - port cann't be opened", kRed, 80, 20);
    window::TFormTestAccess::ShowStatus(*form_, "Upload", std::nullopt, 0, 9);
    EXPECT_EQ(StatusShown(), "COM Open - port cann't be opened");
    EXPECT_EQ(StatusBackground(*form_), Red);
    // The hold lasts exactly 80 expiries: after 79 the text is still there and the 80th clears it.
    // From then on the same low-priority text is accepted.
    for (int i = 0; i < 79; ++i) {
        window::TFormTestAccess::ExpireStatus(*form_);
    }
    EXPECT_EQ(StatusShown(), "COM Open - port cann't be opened");
    window::TFormTestAccess::ExpireStatus(*form_);
    EXPECT_EQ(StatusShown(), "");
    window::TFormTestAccess::ShowStatus(*form_, "Upload", std::nullopt, 0, 9);
    EXPECT_EQ(StatusShown(), "Upload");
    // Two texts of one priority: the later one stays.
    window::TFormTestAccess::ShowStatus(*form_, "Ignition connected - OK", kGreen, 0, 10);
    window::TFormTestAccess::ShowStatus(*form_, "Ignition connected - NOT LOCKED", kYellow, 0, 10);
    EXPECT_EQ(StatusShown(), "Ignition connected - NOT LOCKED");
    EXPECT_EQ(StatusBackground(*form_), Yellow);
}

TEST_F(WindowTest, TheStatusLineCutsLongTextsAt99Bytes) {
    OpenWindow();
    // 150 bytes are cut to 99. The hold time of 0 does not matter here, since no expiry runs
    // before the check.
    window::TFormTestAccess::ShowStatus(*form_, std::string(150, 'x'), kRed, 0, 20);
    EXPECT_EQ(StatusShown(), std::string(99, 'x'));
    // A cut never leaves half a character: 98 bytes and a two-byte letter.
    window::TFormTestAccess::ShowStatus(*form_, std::string(98, 'x') + "\xc3\xa9" + "tail", kRed, 0,
                                        20);
    EXPECT_EQ(StatusShown(), std::string(98, 'x'));
}

TEST_F(WindowTest, HoldTimeStandsStillWhileABoxIsOpen) {
    OpenWindow();
    // Brings the tick count to 1, the value it must still have after the box closes.
    Tick();
    window::TFormTestAccess::ShowStatus(*form_, "Timeout operation", kRed, 80, 11);
    // The timer keeps firing while the modal box runs: 200 ticks (ten seconds) pass.
    whileBoxOpen_ = [&] {
        for (int i = 0; i < 200; ++i) {
            form_->Timer1Timer();
        }
    };
    window::TFormTestAccess::ShowMessageBox(*form_, "Ignition NOT Locked, programming disabled !",
                                            "Warning", window::MbIconError);
    // Cleared because the lambda belongs to this one box; a later box would otherwise run the 200
    // ticks again.
    whileBoxOpen_ = nullptr;
    EXPECT_EQ(TickState().TickCount(), 1);
    // The open-box count has to return to zero, or the ticks that follow would be held back as
    // well.
    EXPECT_EQ(Fields().MessageBoxOpen, 0U);
    // The full hold of 80 is still left after the box: 79 ticks keep the text and the next one
    // clears it.
    for (int i = 0; i < 79; ++i) {
        form_->Timer1Timer();
    }
    EXPECT_EQ(StatusShown(), "Timeout operation");
    form_->Timer1Timer();
    EXPECT_EQ(StatusShown(), "");
}

// --- The port list --------------------------------------------------------------------------

TEST_F(WindowTest, PortListKeepsTheChosenAbsentPortAndShowsTheDevices) {
    // The ports folder stands in for the system's devices. COM1 and COM3 lead to an existing
    // device, COM5 to a missing target, and the saved COM2 has no entry at all. The list therefore
    // shows COM1, COM2 marked as absent and COM3, but not COM5.
    std::filesystem::create_symlink("/dev/null", folder_ / "ports" / "COM1");
    std::filesystem::create_symlink("/dev/null", folder_ / "ports" / "COM3");
    std::filesystem::create_symlink(folder_ / "gone", folder_ / "ports" / "COM5");
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=2\n");
    OpenWindow();
    Tick();
    EXPECT_EQ(ComboTexts(*Fields().ComboBoxComPort),
              (std::vector<std::string>{"COM1", "(COM2-n/a)", "COM3"}));
    // The absent port stays selected at its place in number order, so a cable unplugged for a
    // while does not change the operator's choice.
    EXPECT_EQ(Fields().ComboBoxComPort->currentIndex(), 1);
    EXPECT_EQ(Fields().ComboBoxComPort->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              "/dev/null");
    // Choosing an entry takes its number.
    Fields().ComboBoxComPort->setCurrentIndex(2);
    form_->ComChange();
    EXPECT_EQ(Fields().ComPortNumber, 3U);
    // Nothing changed: the next scans (ticks 21, 41) rebuild nothing.
    Fields().ComboBoxComPort->setItemText(0, "untouched");
    for (int i = 0; i < 40; ++i) {
        form_->Timer1Timer();
    }
    EXPECT_EQ(Fields().ComboBoxComPort->itemText(0).toStdString(), "untouched");
}

TEST_F(WindowTest, APortAnotherProgramHoldsIsTriedOnceMoreWhileTheWindowGoesOn) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    auto holder = std::make_unique<CZUTchan>();
    ASSERT_FALSE(holder->OpenPort(UnitCom));
    form_->Connect(true);
    // Connect returned without the port: the second try waits on a timer, and a second
    // click meanwhile starts nothing new.
    EXPECT_FALSE(Fields().Link->WorkerRunning());
    form_->Connect(true);
    EXPECT_FALSE(Fields().Link->WorkerRunning());
    ASSERT_EQ(holder->ClosePort(), StopResult::Stopped);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    EXPECT_FALSE(Fields().ComboBoxComPort->isEnabled());

    // Held past the second try: the window tells why.
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return !Fields().Link->WorkerRunning(); }));
    ASSERT_FALSE(holder->OpenPort(UnitCom));
    form_->Connect(true);
    ASSERT_TRUE(
        TickUntil([&] { return StatusShown().find("cann't be opened") != std::string::npos; }));
    EXPECT_FALSE(Fields().Link->WorkerRunning());
    EXPECT_TRUE(Fields().ComboBoxComPort->isEnabled());
}

TEST_F(WindowTest, APortRemovedWhileConnectedDisconnects) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    form_->Connect(true);
    EXPECT_FALSE(Fields().ComboBoxComPort->isEnabled());
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    EXPECT_EQ(Fields().LastLinkState, LinkConnected);
    EXPECT_EQ(Fields().EditHWKey->text().toStdString(), "0x1010 - DCI-2 Twin");
    EXPECT_EQ(form_->size(), QSize(862, 409));
    // The processor line with all its fuse bytes is wider than its field: its tip shows
    // the whole of it.
    const QString processor = Fields().EditProcessor->text();
    EXPECT_TRUE(processor.contains("[2-FE]")) << processor.toStdString();
    EXPECT_EQ(Fields().EditProcessor->toolTip(), processor);
    EXPECT_EQ(Fields().EditHWKey->toolTip(), Fields().EditHWKey->text());

    // Takes the device away while the link is up, as when an adapter is unplugged. The window
    // finds this out through its periodic port scan.
    unit_->UnregisterPort();
    int ticks = 0;
    ASSERT_TRUE(TickUntil(
        [&] {
            ++ticks;
            return Fields().LastLinkState == LinkClosed;
        },
        40));
    // Port scans are 20 ticks apart, as ticks 21 and 41 above show, so the loss is seen within one
    // such interval. The counter counts calls of the condition, which leaves one over.
    EXPECT_LE(ticks, 21);
    EXPECT_EQ(StatusShown(), "COM port dismounted");
    EXPECT_EQ(StatusBackground(*form_), Red);
    // The lost port stays in the list, marked as absent, so reconnecting needs no new choice once
    // the device is back.
    EXPECT_EQ(Fields().ComboBoxComPort->currentText().toStdString(), "(COM7-n/a)");
    EXPECT_TRUE(Fields().ComboBoxComPort->isEnabled());
    // The unit's texts go with the next refresh.
    Tick();
    EXPECT_EQ(Fields().EditHWKey->text().toStdString(), "");
    EXPECT_EQ(Fields().EditProcessor->toolTip(), "");
}

// The unit's device goes while the window is connected and idle: the window lets the port go
// on the link's word. In every other round the port's name still leads to a device node after
// the device has gone (one the system has not removed yet, or another device under the
// name), so the port list's scan cannot see it go. Each round connects again to a new unit.
TEST_F(WindowTest, AUnitDeviceThatGoesIsLetGoAndItsPortListedAsGone) {
    constexpr int kRounds = 3;
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        StartUnit(LockedDci2());
        if (round == 0) {
            OpenWindow();
        }
        const std::filesystem::path device = unit_->DevicePath();
        form_->Connect(true);
        ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
        ASSERT_EQ(Fields().ButtonConnect->text().toStdString(), "Disconnect");
        ASSERT_TRUE(test::HoldsDevice(device));

        const bool nameStays = round % 2 == 1;
        unit_->Stop();
        std::string reason;
        if (nameStays) {
            ASSERT_TRUE(AddPortLink(PortMapFolder(), UnitCom, "/dev/null", reason)) << reason;
        }
        ASSERT_TRUE(TickUntil([&] { return Fields().LastLinkState == LinkClosed; }));
        EXPECT_EQ(StatusShown(), "COM port dismounted");
        EXPECT_EQ(StatusBackground(*form_), Red);
        EXPECT_EQ(Fields().ButtonConnect->text().toStdString(), "Connect");
        EXPECT_EQ(Fields().ComboBoxComPort->currentText().toStdString(), "(COM7-n/a)");
        EXPECT_EQ(Fields().ComboBoxComPort->currentData().toInt(), UnitCom);
        EXPECT_TRUE(Fields().ComboBoxComPort->isEnabled());
        EXPECT_FALSE(test::HoldsDevice(device));
        if (nameStays) {
            RemovePortLink(PortMapFolder(), UnitCom, "/dev/null");
        } else {
            // Gone it stays listed as gone, and chosen, across the next scans.
            const int scanned = TickState().TickCount();
            ASSERT_TRUE(TickUntil([&] { return TickState().TickCount() > scanned + 21; }));
            EXPECT_EQ(Fields().ComboBoxComPort->currentText().toStdString(), "(COM7-n/a)");
            EXPECT_EQ(Fields().ComboBoxComPort->count(), 1);
        }
    }
}

// --- Upload ----------------------------------------------------------------------------------

TEST_F(WindowTest, UploadProgramsTheUnitAndKeepsTheSuccessTextThroughTheReidentification) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    const auto file = SampleFirmware();
    Fields().EditFile->setText(QString::fromStdString(file.string()));
    EXPECT_EQ(Fields().FirmwarePath, file.string());
    // No Connect comes first: the upload request brings the link up by itself. The second press
    // falls before any tick and must not queue another job, which the record list at the end
    // confirms with a single upload.
    form_->Upload(true);
    form_->Upload(true);
    EXPECT_EQ(TickState().Upload(), RequestState::Requested);
    bool sawProgress = false;
    ASSERT_TRUE(TickUntil([&] {
        sawProgress = sawProgress || !Fields().ProgressBarTotal->isHidden();
        return StatusShown() == "HEX succesfully uploaded";
    }));
    EXPECT_EQ(StatusBackground(*form_), Green);
    // At this moment the request is already cleared while the success mark is still set. The mark
    // lasts until the following identification is over, which is what keeps the success text from
    // being replaced.
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    EXPECT_TRUE(TickState().JobSucceeded());
    // The identification that follows leaves the success text on the line.
    ASSERT_TRUE(TickUntil([&] {
        return Fields().Link->State().JobCode == LinkJob::None &&
               !Fields().Link->State().JobPending;
    }));
    Tick();
    EXPECT_EQ(StatusShown(), "HEX succesfully uploaded");
    EXPECT_FALSE(TickState().JobSucceeded());
    EXPECT_EQ(Fields().LastLinkState, LinkConnected);
    EXPECT_EQ(unit_->FirmwareInfo().at(kInfoBootFlag), kBootFlagStable);
    EXPECT_EQ(Fields().EditBoot->text().toStdString(), "Go to run (stable HEX loaded)");
    EXPECT_TRUE(boxes_.empty());

    std::vector<std::string> commands;
    for (const auto& line : Records()) {
        commands.push_back(json::parse(line).at("Command"));
    }
    // Records come in the order in which the jobs ended: the identification on connecting, the
    // upload, and the identification that rereads the unit.
    EXPECT_EQ(commands, (std::vector<std::string>{"identify", "upload", "identify"}));
    const json upload = json::parse(Records().at(1));
    EXPECT_EQ(upload.at("ResultCode"), 0);
    EXPECT_EQ(upload.at("Port"), "COM7");
    EXPECT_EQ(upload.at("File"), file.string());
    // The record carries the unit's state from both sides of the job, so the change from 255 to 0
    // shows in that one entry.
    EXPECT_EQ(upload.at("Before").at("FirmwareState"), 255);
    EXPECT_EQ(upload.at("After").at("FirmwareState"), 0);
    // 64 characters are a SHA-256 digest in hexadecimal, 32 bytes with two digits each.
    EXPECT_EQ(upload.at("FileSha256").get<std::string>().size(), 64U);
}

TEST_F(WindowTest, AutomaticDisconnectFollowsASuccessfulUploadOfALockedUnit) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\nAutoDisconnect=1\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(SampleFirmware().string()));
    form_->Upload(true);
    // A window that has not connected yet also reads as closed, so the link state alone could be
    // met at the very start. The tick count rules that out.
    ASSERT_TRUE(TickUntil(
        [&] { return Fields().LastLinkState == LinkClosed && TickState().TickCount() > 5; }));
    EXPECT_EQ(StatusShown(), "HEX succesfully uploaded");
    EXPECT_EQ(unit_->FirmwareInfo().at(kInfoBootFlag), kBootFlagStable);
}

TEST_F(WindowTest, AUnitFoundUnlockedByTheUploadStaysConnectedWithItsWarning) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\nAutoDisconnect=1\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(SampleFirmware().string()));
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    // The checks pass on the identification's locked state; the upload's own head read
    // then finds the unit unlocked.
    unit_->SetFuseBytes({0x2E, 0xFF, 0xFF, 0xC8});
    form_->Upload(true);
    ASSERT_TRUE(TickUntil([&] { return TickState().JobSucceeded(); }));
    ASSERT_TRUE(TickUntil([&] {
        return Fields().Link->State().JobCode == LinkJob::None &&
               !Fields().Link->State().JobPending;
    }));
    // Gives an automatic disconnect, which is switched on here, several ticks in which it could
    // happen. The unit must stay connected with its yellow warning in place of the success text.
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    EXPECT_EQ(StatusShown(), "Ignition connected - NOT LOCKED");
    EXPECT_EQ(StatusBackground(*form_), Yellow);
    EXPECT_EQ(Fields().LastLinkState, LinkConnected);
}

TEST_F(WindowTest, AnUnlockedUnitIsRefusedEvenAfterAYes) {
    auto options = LockedDci2();
    // These fuse bytes make the unit report itself as not locked from its first identification on.
    options.identity.fuses = {0x2E, 0xFF, 0xFF, 0xC8};
    StartUnit(options);
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(SampleFirmware("other.hex").string()));
    // The name other.hex does not match the unit and raises the question. The Yes settles the name
    // alone; the lock check comes after it and refuses on its own.
    answers_ = {IdYes};
    form_->Upload(true);
    ASSERT_TRUE(TickUntil([&] { return boxes_.size() >= 2; }));
    EXPECT_EQ(boxes_[0].Text, "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");
    EXPECT_EQ(boxes_[0].Style, window::MbIconWarning | window::MbYesNo);
    EXPECT_EQ(boxes_[1].Text, "Ignition NOT Locked, programming disabled !");
    EXPECT_EQ(boxes_[1].Title, "Warning");
    EXPECT_EQ(boxes_[1].Style, window::MbIconError);
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    // Further ticks must neither write a page nor repeat the boxes, so the refusal has really
    // ended the request.
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    EXPECT_FALSE(SentAnyPageWrite(*unit_));
    EXPECT_EQ(boxes_.size(), 2U);
}

// With signatures required the upload's checks refuse a file without a valid signature of a
// trusted key with its box, before anything is written; a signed file programs and its
// record names the signer.
TEST_F(WindowTest, RequiredSignaturesRefuseTheUploadWithTheirBox) {
    StartUnit(LockedDci2());
    const auto release = test::MakeMinisignKey(folder_.Path(), "release");
    const auto other = test::MakeMinisignKey(folder_.Path(), "other");
    const std::string section = "[BOOTLOADER]\nComPort=7\n[SIGNATURES]\nRequire=1\nTrustedKeys=";
    WriteSettings(folder_.Path(), section + release.Public.string() + "\n");
    const auto sample = SampleFirmware();
    auto copy = [&](const std::string& folder) {
        std::filesystem::create_directories(folder_ / folder);
        auto file = folder_ / folder / sample.filename();
        std::filesystem::copy_file(sample, file);
        return file;
    };
    const auto changed = copy("changed");
    test::SignWithMinisign(release, changed, "release");
    std::string text = test::ReadFile(changed);
    text[text.find('C', 9)] = 'c';
    test::WriteFile(changed, text);
    const auto byOther = copy("other");
    test::SignWithMinisign(other, byOther, "release");
    const auto truncated = copy("truncated");
    test::SignWithMinisign(release, truncated, "release");
    test::WriteFile(truncated.string() + ".minisig",
                    test::ReadFile(truncated.string() + ".minisig").substr(0, 60));
    const struct {
        std::filesystem::path file;
        std::string text;
    } cases[] = {
        {changed, "Firmware signature doesn't match the file (damaged or changed)"},
        {byOther, "Firmware signed by a key that is not trusted"},
        {copy("unsigned"), "Firmware not signed (no signature file)"},
        {truncated, "Firmware signature file is malformed"},
    };
    OpenWindow();
    for (const auto& c : cases) {
        Fields().EditFile->setText(QString::fromStdString(c.file.string()));
        const std::size_t shown = boxes_.size();
        form_->Upload(true);
        ASSERT_TRUE(TickUntil([&] { return boxes_.size() > shown; })) << c.text;
        EXPECT_EQ(boxes_.back().Text.rfind(c.text + ", programming disabled !\n", 0), 0U)
            << boxes_.back().Text;
        EXPECT_EQ(boxes_.back().Title, "Warning");
        EXPECT_EQ(boxes_.back().Style, window::MbIconError);
        EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    }
    EXPECT_FALSE(SentAnyPageWrite(*unit_));

    // A trusted key file whose key line is not base64 refuses every file.
    ASSERT_TRUE(CloseWindow());
    const auto badKey = folder_ / "bad.pub";
    std::string keyText = test::ReadFile(release.Public);
    keyText[keyText.find('\n') + 3] = '*';
    test::WriteFile(badKey, keyText);
    WriteSettings(folder_.Path(), section + badKey.string() + "\n");
    OpenWindow();
    const auto file = copy("signed");
    test::SignWithMinisign(release, file, "release 261201A");
    Fields().EditFile->setText(QString::fromStdString(file.string()));
    form_->Upload(true);
    ASSERT_TRUE(TickUntil([&] { return boxes_.size() > 4; }));
    EXPECT_EQ(boxes_.back().Text, "Trusted key file is missing or malformed, programming "
                                  "disabled !\n" +
                                      badKey.string() + " (not a minisign public key)");
    EXPECT_FALSE(SentAnyPageWrite(*unit_));

    ASSERT_TRUE(CloseWindow());
    WriteSettings(folder_.Path(), section + release.Public.string() + "\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(file.string()));
    form_->Upload(true);
    ASSERT_TRUE(TickUntil([&] { return StatusShown() == "HEX succesfully uploaded"; }));
    EXPECT_EQ(unit_->FirmwareInfo().at(kInfoBootFlag), kBootFlagStable);
    EXPECT_EQ(boxes_.size(), 5U);
    // The upload's record is written with the identification that follows it.
    json upload;
    ASSERT_TRUE(TickUntil([&] {
        for (const std::string& line : Records()) {
            if (json::parse(line).at("Command") == "upload") {
                upload = json::parse(line);
            }
        }
        return !upload.is_null();
    }));
    EXPECT_EQ(upload.at("Signature").at("Check"), "signed");
    EXPECT_EQ(upload.at("Signature").at("KeyName"),
              "minisign public key " + test::MinisignKeyIdOf(release));
    EXPECT_EQ(upload.at("Signature").at("TrustedComment"), "release 261201A");
}

TEST_F(WindowTest, AFileThatCannotBeReadIsRefusedAtThePress) {
    OpenWindow();
    // The file was not created, so the press itself fails: no request is left behind and no worker
    // starts. The next test covers a file that disappears after a successful press.
    Fields().EditFile->setText(QString::fromStdString((folder_ / "vanished.hex").string()));
    form_->Upload(true);
    EXPECT_EQ(StatusShown(), "Can't open file !");
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    EXPECT_FALSE(Fields().Link->WorkerRunning());
}

TEST_F(WindowTest, AFileThatVanishesAfterThePressFailsTheJobWithItsBox) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    const auto file = SampleFirmware();
    Fields().EditFile->setText(QString::fromStdString(file.string()));
    form_->Upload(true);
    // Runs before the first tick after the press. The check at the press has passed, so the
    // failure has to come from the job and arrives as an error box and a red text.
    std::filesystem::remove(file);
    ASSERT_TRUE(TickUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0].Title, "Error");
    EXPECT_EQ(StatusBackground(*form_), Red);
    EXPECT_FALSE(StatusShown().empty());
    Tick();
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
}

TEST_F(WindowTest, AJobStuckInItsHeadReadTimesOutAfterOneSecond) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    Fields().EditFile->setText(QString::fromStdString(SampleFirmware().string()));
    // Connects and identifies first, so that the delays injected below hit the upload's head read
    // and not the identification.
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    // Every flash read answers late, though within the link's read timeout: the head read
    // goes on well past one second after the head table was found valid.
    SimulatedUnit::Fault late;
    late.kind = SimulatedUnit::FaultKind::LateAnswer;
    late.code = 0x19;
    // 40 answers at 300 ms add up to 12 seconds, far more than the one-second limit needs.
    late.times = 40;
    late.delay = 300ms;
    unit_->InjectFault(late);
    form_->Upload(true);
    ASSERT_TRUE(TickUntil([&] { return TickState().Upload() == RequestState::Started; }));
    const int posted = TickState().JobStartTick();
    ASSERT_TRUE(TickUntil([&] { return StatusShown() == "Timeout operation"; }, 60));
    // 200 ticks make ten seconds, so a tick is 50 ms and 20 ticks are one second. Tick 21 after
    // the posting is the first one past the limit.
    EXPECT_EQ(TickState().TickCount(), posted + 21);
    EXPECT_EQ(StatusBackground(*form_), Red);
    EXPECT_EQ(Fields().Link->State().JobPending, false);
    // The job is over: the request is dropped and no success is claimed for it.
    Tick();
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    // Late answers may still come in after the job was dropped. These ticks check that they do not
    // turn the timeout into a success.
    for (int i = 0; i < 10; ++i) {
        Tick();
        EXPECT_NE(StatusShown(), "HEX succesfully uploaded");
    }
    EXPECT_FALSE(SentAnyPageWrite(*unit_));
}

// The unit follows a chosen speed change but cannot serve the rate: its job ends with the
// unit gone, and the window shows why while it waits for the unit, not only after the unit
// is back (the next identification would put the same failure in its place).
TEST_F(WindowTest, AUnitSilentAfterAChosenSpeedChangeShowsWhyWhileTheWindowWaits) {
    SimulatedUnit::Options options = LockedDci2();
    // Half of the 1000000 baud that SpeedCode=4 selects in this test, so the unit can change its
    // speed but not answer at the new one.
    options.highestRate = 500000;
    StartUnit(options);
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\nSpeedCode=4\n");
    OpenWindow();
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] {
        return StatusShown() == "Speed change - no answer at 1000000 baud, choose a lower speed";
    }));
    EXPECT_EQ(StatusBackground(*form_), Red);
    EXPECT_EQ(Fields().LastLinkState, LinkWaiting);
    // The unit did switch to the chosen rate, so the silence comes from the rate and not from a
    // command it missed.
    EXPECT_EQ(unit_->LineRate(), 1000000);
    const std::vector<std::string> records = Records();
    // Exactly one record shows that the text was seen while the window still waited, before
    // another identification could end.
    ASSERT_EQ(records.size(), 1U);
    const json identify = json::parse(records.front());
    EXPECT_EQ(identify.at("Command"), "identify");
    EXPECT_NE(identify.at("ResultCode"), 0);
    EXPECT_EQ(identify.at("ErrorText"),
              "Speed change - no answer at 1000000 baud, choose a lower speed");
    EXPECT_TRUE(boxes_.empty());
}

// --- Download -------------------------------------------------------------------------------

// A station window whose dialog folder is dumps/, on a unit programmed with the sample
// firmware: ready for a download.
class DownloadWindowTest : public WindowTest {
protected:
    // Its ASSERT macros leave just this helper, not the calling test. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a unit that is not programmed.
    void OpenOnProgrammedUnit() {
        // Turns on the station mode that shows the download button, and must exist before the
        // window opens.
        test::WriteFile(folder_ / "station" / "test_wendol.txt", "TEST_ENABLE\n");
        StartUnit(LockedDci2());
        WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
        OpenWindow({"/EXEDIR", (folder_ / "dumps").string()});
        EXPECT_FALSE(Fields().ButtonDownload->isHidden());
        std::filesystem::create_directories(folder_ / "dumps");
        Fields().EditFile->setText(QString::fromStdString(SampleFirmware().string()));
        form_->Upload(true);
        ASSERT_TRUE(TickUntil([&] { return StatusShown() == "HEX succesfully uploaded"; }));
        // The success text appears before the identification that follows the upload. Waiting for
        // that job too leaves the link idle, so a download does not meet a running job.
        ASSERT_TRUE(TickUntil([&] {
            return Fields().Link->State().JobCode == LinkJob::None &&
                   !Fields().Link->State().JobPending;
        }));
    }
};

TEST_F(DownloadWindowTest, DownloadNamesTheFileAfterTheUnitAndKeepsItsOwnNameTheSecondTime) {
    ASSERT_NO_FATAL_FAILURE(OpenOnProgrammedUnit());

    // The chosen name has no dot, so ".hex" is appended at once. Once the unit's data is read, the
    // name gets its prefix: unit.hex becomes "261201A_DCI-2 Twin_unit.hex".
    dialogAnswers_ = {(folder_ / "dumps" / "unit").string()};
    form_->Download();
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_TRUE(dialogs_[0].Save);
    EXPECT_EQ(dialogs_[0].Directory, (folder_ / "dumps").string());
    EXPECT_EQ(Fields().FirmwarePath, (folder_ / "dumps" / "unit.hex").string());
    ASSERT_TRUE(TickUntil([&] { return StatusShown() == "HEX succesfully stored"; }));
    const auto first = folder_ / "dumps" / "261201A_DCI-2 Twin_unit.hex";
    EXPECT_EQ(Fields().FirmwarePath, first.string());
    EXPECT_TRUE(std::filesystem::exists(first));
    // The station's row of tools may have widened the window for the system's font.
    EXPECT_GE(Fields().NormalClientWidth, 862);
    EXPECT_EQ(form_->size(), QSize(Fields().NormalClientWidth, 409));

    // The file of the first download chosen again is written under its own name.
    std::filesystem::remove(first);
    // The success text can appear while the request is still being wound up; the second press has
    // to start from a cleared request.
    ASSERT_TRUE(TickUntil([&] {
        return TickState().Download() == RequestState::NoRequest &&
               !Fields().Link->State().JobPending;
    }));
    dialogAnswers_ = {first.string()};
    form_->Download();
    ASSERT_TRUE(TickUntil([&] {
        return TickState().Download() == RequestState::NoRequest &&
               !Fields().Link->State().JobPending &&
               Fields().Link->State().JobCode == LinkJob::None;
    }));
    EXPECT_EQ(Fields().FirmwarePath, first.string());
    EXPECT_TRUE(std::filesystem::exists(first));
    // One entry in the folder means that the prefix was not added a second time and that no
    // unit.hex was left beside the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "dumps"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DownloadWindowTest, ADisconnectBeforeTheTickThatSeesADownloadEndStillStoresTheFile) {
    ASSERT_NO_FATAL_FAILURE(OpenOnProgrammedUnit());

    dialogAnswers_ = {(folder_ / "dumps" / "unit").string()};
    form_->Download();
    // Posted (2), not yet seen to end (0).
    ASSERT_TRUE(TickUntil([&] { return TickState().Download() == RequestState::Started; }));
    // The download ends between two ticks and the operator disconnects before the next.
    ASSERT_TRUE(Fields().Link->WaitForJobEnd(std::chrono::seconds(60)));
    // Pressed while connected, this disconnects. It has to take in the finished download first,
    // since the data would be lost with the link; the file is checked before another tick runs.
    form_->Connect(true);

    const auto file = folder_ / "dumps" / "261201A_DCI-2 Twin_unit.hex";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 0U);
    Tick();
    EXPECT_EQ(Fields().LastLinkState, LinkClosed);
    json download;
    std::vector<std::string> commands;
    for (const auto& line : Records()) {
        const json record = json::parse(line);
        commands.push_back(record.at("Command"));
        if (record.at("Command") == "download") {
            download = record;
        }
    }
    // A default json value is null, so it stays null if no download record was found. The message
    // then lists the commands that were recorded.
    ASSERT_FALSE(download.is_null()) << ::testing::PrintToString(commands);
    EXPECT_EQ(download.at("ResultCode"), 0);
    EXPECT_EQ(download.at("File"), file.string());
}

TEST_F(WindowTest, DownloadOfAUnitWithoutFirmwareIsRefused) {
    test::WriteFile(folder_ / "station" / "test_wendol.txt", "TEST_ENABLE\n");
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    dialogAnswers_ = {(folder_ / "data.v2" / "unit").string()};
    // Pressed without a connection: the window connects by itself, and the refusal comes once the
    // identification shows that the unit holds no firmware.
    form_->Download();
    // A "." in a folder name counts: no ".hex" is appended.
    EXPECT_EQ(Fields().FirmwarePath, (folder_ / "data.v2" / "unit").string());
    ASSERT_TRUE(TickUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0].Text, "There is no valid HEX in unit");
    EXPECT_EQ(boxes_[0].Title, "Error");
    EXPECT_EQ(TickState().Download(), RequestState::NoRequest);
    // The refusal ends the request but not the connection, so an upload can follow directly.
    EXPECT_EQ(Fields().LastLinkState, LinkConnected);
}

// --- File choice ----------------------------------------------------------------------------

TEST_F(WindowTest, ChoosingABootloaderImageWithoutAUnitAsksFirst) {
    OpenWindow({"/exedir", (folder_ / "elsewhere").string()});
    const std::string bootloader = (folder_ / "bootloader_m128.hex").string();
    dialogAnswers_ = {bootloader};
    // After a No the path stays empty: the choice takes effect once the question has been answered
    // with Yes.
    answers_ = {IdNo};
    form_->SetFile(true);
    ASSERT_EQ(dialogs_.size(), 1U);
    // The switch is case-sensitive: in lower case the program's own folder is used.
    EXPECT_EQ(dialogs_[0].Directory, folder_.Path().string());
    EXPECT_EQ(dialogs_[0].FilterIndex, 1);
    ASSERT_EQ(boxes_.size(), 1U);
    EXPECT_EQ(boxes_[0].Text, "Bootloader HEX choosen...\nAre you sure to use it ?");
    EXPECT_EQ(Fields().FirmwarePath, "");

    dialogAnswers_ = {bootloader};
    answers_ = {IdYes};
    form_->SetFile(false);
    EXPECT_EQ(Fields().FirmwarePath, bootloader);
    EXPECT_EQ(Fields().EditFile->text().toStdString(), bootloader);

    dialogAnswers_ = {(folder_ / "plain.hex").string()};
    form_->SetFile(false);
    // The dialog opens with the path in use, here the bootloader image accepted just before.
    EXPECT_EQ(dialogs_.back().FileName, bootloader);
    // Still two boxes, one for each choice of the bootloader image: a plain file name raises no
    // question while no unit is connected.
    EXPECT_EQ(boxes_.size(), 2U);
    EXPECT_EQ(Fields().FirmwarePath, (folder_ / "plain.hex").string());
}

TEST_F(WindowTest, ChoosingAFileOfAnotherUnitAsksOnlyTheHardwareKeyQuestion) {
    StartUnit(LockedDci2());
    WriteSettings(folder_.Path(), "[BOOTLOADER]\nComPort=7\n");
    OpenWindow();
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    // The name fits neither the connected unit nor a bootloader image, so exactly one question is
    // expected, and a No leaves the path empty.
    dialogAnswers_ = {(folder_ / "100101A_other_7.hex").string()};
    answers_ = {IdNo};
    form_->SetFile(false);
    ASSERT_EQ(boxes_.size(), 1U);
    EXPECT_EQ(boxes_[0].Text, "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???");
    EXPECT_EQ(Fields().FirmwarePath, "");
}

} // namespace
} // namespace tarnwick::window_test
