// Self-contained updaters and fuse testers in the window: built from a copy of the real
// window program, started as that executable, against simulated units.
#include "updater_fixture.h"

#include "archive/kaldo.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "tests/support/top_windows.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::window_test {
namespace {

namespace fs = std::filesystem;
using test::TopWindows;
using window::MbIconError;
using window::MbOk;

const QColor Green(0, 255, 0);

// The numbered instructions show their whole text in their own font, as the platform
// measures it, below the one big button, inside the window and clear of the two lines
// that lead from instruction 3 to the button.
void ExpectInstructionsReadable(const TForm1& form) {
    for (const QLabel* label : {FieldsOf(form).Label1, FieldsOf(form).Label2, FieldsOf(form).Label3,
                                FieldsOf(form).Label4}) {
        const std::string name = label->objectName().toStdString();
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
            << name << ": " << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->contentsRect().height()) << name;
        EXPECT_FALSE(label->geometry().intersects(FieldsOf(form).ButtonUpload->geometry())) << name;
        EXPECT_FALSE(label->geometry().intersects(FieldsOf(form).Bevel1->geometry())) << name;
        EXPECT_FALSE(label->geometry().intersects(FieldsOf(form).Bevel2->geometry())) << name;
        EXPECT_LE(label->geometry().right(), form.width() - 1) << name;
    }
    // The lines still meet, and still reach up to the button.
    EXPECT_EQ(FieldsOf(form).Bevel1->geometry().right(), FieldsOf(form).Bevel2->geometry().right());
    EXPECT_EQ(FieldsOf(form).Bevel2->y(), FieldsOf(form).ButtonUpload->geometry().bottom() + 1);
}

TEST_F(UpdaterWindowTest, AnUpdaterStartsReducedAndItsOneButtonProgramsTheIncludedFirmware) {
    StartUnit(LockedDci2());
    const fs::path updater = BuildUpdater();
    // The firmware comes out of the updater itself, not from the file it was built from.
    fs::remove(folder_ / IncludedName);
    ASSERT_TRUE(StartAs(updater));

    EXPECT_EQ(Fields().AppMode, 1);
    EXPECT_EQ(Fields().IncludedFirmwareName, IncludedName);
    EXPECT_EQ(Fields().BuildMark, "261215a");
    EXPECT_EQ(CaptionShown(),
              "Tarnwick 2.1      /build:261215a/      (included: 261201a_dci2.hex)");
    EXPECT_EQ(Fields().SettingsFileName.filename(), "Tarnwick_v2.1_included.ini");
    EXPECT_EQ(Fields().AutoMode, 0U);
    EXPECT_EQ(Fields().AutoDisconnect, 1);
    EXPECT_EQ(Fields().FirmwarePath, "");

    EXPECT_EQ(form_->width(), 800);
    EXPECT_EQ(form_->height(), 260);
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             Fields().ButtonSetFile, Fields().ButtonSetFileExe, Fields().LabelPSWD,
             Fields().EditFile, Fields().ButtonAuto, Fields().ButtonSpecial,
             Fields().CheckBoxAutoUpload, Fields().ButtonConnect, Fields().CheckBoxAutoDisconnect,
             Fields().GroupHW, Fields().GroupSet, Fields().ButtonDownload}) {
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    }
    for (QWidget* shown : std::initializer_list<QWidget*>{
             Fields().Label1, Fields().Label2, Fields().Label3, Fields().Label4, Fields().Bevel1,
             Fields().Bevel2, Fields().Bevel3, Fields().Bevel4, Fields().ButtonUpload,
             Fields().ComboBoxComPort}) {
        EXPECT_FALSE(shown->isHidden()) << shown->objectName().toStdString();
    }
    EXPECT_EQ(Fields().ComboBoxComPort->geometry().topLeft(), QPoint(20, 15));
    EXPECT_EQ(Fields().ComboBoxComPort->width(), 120);
    EXPECT_EQ(Fields().ButtonUpload->geometry().topLeft(), QPoint(170, 13));
    EXPECT_EQ(Fields().ButtonUpload->width(), 600);
    EXPECT_EQ(Fields().ProgressBarTotal->geometry().topLeft(), QPoint(50, 215));
    EXPECT_EQ(Fields().ProgressBarTotal->width(), 700);
    EXPECT_EQ(Fields().ProgressBarPart->geometry().topLeft(), QPoint(50, 215));
    EXPECT_EQ(Fields().ProgressBarPart->width(), 700);
    EXPECT_EQ(Fields().LabelInfo->pos(), QPoint(50, 165));
    EXPECT_EQ(Fields().LabelInfo1->pos(), QPoint(400, 165));
    ExpectInstructionsReadable(*form_);

    Tick();
    EXPECT_EQ(Fields().ButtonUpload->text(), "Upload");
    Fields().ButtonUpload->click();
    bool sawDisconnectCaption = false;
    ASSERT_TRUE(TickUntil([&] {
        sawDisconnectCaption =
            sawDisconnectCaption || Fields().ButtonUpload->text() == "Disconnect";
        return StatusShown() == "HEX succesfully uploaded";
    }));
    EXPECT_TRUE(sawDisconnectCaption);
    EXPECT_EQ(Fields().LabelInfo->palette().color(QPalette::Window), Green);
    // A locked unit: the updater lets it go by itself.
    ASSERT_TRUE(TickUntil([&] { return LinkClosedNow(); }));
    Tick();
    EXPECT_EQ(Fields().ButtonUpload->text(), "Upload");
    EXPECT_EQ(form_->height(), 260);
    EXPECT_TRUE(boxes_.empty());

    const std::vector<std::uint8_t> expected = SampleImage();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(unit_->ReadFlash(0, expected.size()), expected);
    // Nothing else of the application area but the firmware information block.
    const auto area = unit_->ReadFlash(0, unit_->ApplicationSize());
    for (std::size_t at = expected.size(); at < area.size(); ++at) {
        if (at >= unit_->InfoAddress() && at < unit_->InfoAddress() + 48) {
            continue;
        }
        ASSERT_EQ(area.at(at), 0xFF) << "at " << at;
    }
    // The block names the firmware by the version mark in its name, 261201 "a" (letter,
    // day, month, year), not by any file date.
    const auto info = unit_->FirmwareInfo();
    EXPECT_EQ(std::vector<std::uint8_t>(info.begin() + 30, info.begin() + 34),
              (std::vector<std::uint8_t>{0x61, 0x01, 0x0C, 0x1A}));
    EXPECT_EQ(info.at(47), 0xA5);

    // Its record names the firmware by the digest of the bytes the updater carries (the
    // file it was built from is gone).
    std::string uploadRecord;
    ASSERT_TRUE(TickUntil([&] {
        for (const auto& line : Records()) {
            if (line.find("\"upload\"") != std::string::npos) {
                uploadRecord = line;
            }
        }
        return !uploadRecord.empty();
    }));
    const auto record = nlohmann::json::parse(uploadRecord);
    EXPECT_EQ(record.at("File"), IncludedName);
    const auto sum = test::RunProgram(
        {"sha256sum", (fs::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex").string()});
    EXPECT_EQ(record.at("FileSha256"), sum.out.substr(0, 64));
}

TEST_F(UpdaterWindowTest, AUnitOfAnotherHardwareKeyIsRefusedAndNothingIsWritten) {
    auto options = LockedDci2();
    options.identity.hwKey = 0x1001; // DCI-1 Basic
    StartUnit(options);
    ASSERT_TRUE(StartAs(BuildUpdater()));
    Tick();
    Fields().ButtonUpload->click();
    ASSERT_TRUE(TickUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_.at(0).Text,
              "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!");
    EXPECT_EQ(boxes_.at(0).Title, "Warning");
    EXPECT_EQ(boxes_.at(0).Style, MbIconError | MbOk);
    ASSERT_TRUE(TickUntil([&] { return LinkClosedNow(); }));
    EXPECT_EQ(boxes_.size(), 1U);
    EXPECT_FALSE(SentAnyPageWrite(*unit_));
    const auto area = unit_->ReadFlash(0, unit_->ApplicationSize());
    EXPECT_EQ(area, std::vector<std::uint8_t>(area.size(), 0xFF));
}

TEST_F(UpdaterWindowTest, AFuseTesterIdentifiesTheUnitAndNeverProgramsIt) {
    StartUnit(LockedDci2());
    ASSERT_TRUE(StartAs(BuildUpdater(true)));
    EXPECT_EQ(Fields().AppMode, 2);
    EXPECT_EQ(CaptionShown(), "Tarnwick FUSE TESTER       /build:261215a/");
    EXPECT_EQ(form_->height(), 260);
    Tick();
    EXPECT_EQ(Fields().ButtonUpload->text(), "Test");
    EXPECT_EQ(Fields().Label3->text(), "3)Press Test button");
    ExpectInstructionsReadable(*form_);

    Fields().ButtonUpload->click();
    ASSERT_TRUE(TickUntil([&] { return StatusShown() == "Ignition connected - OK"; }));
    EXPECT_EQ(Fields().LabelInfo->palette().color(QPalette::Window), Green);
    // The press asked for an upload; the tester drops it without a word.
    ASSERT_TRUE(TickUntil([&] { return TickState().Upload() == RequestState::NoRequest; }));
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(Fields().ButtonUpload->text(), "Disconnect");
    EXPECT_FALSE(SentAnyPageWrite(*unit_));
    EXPECT_TRUE(boxes_.empty());

    Fields().ButtonUpload->click();
    EXPECT_TRUE(LinkClosedNow());
    Tick();
    EXPECT_EQ(Fields().ButtonUpload->text(), "Test");
    const auto area = unit_->ReadFlash(0, unit_->ApplicationSize());
    EXPECT_EQ(area, std::vector<std::uint8_t>(area.size(), 0xFF));
}

TEST_F(UpdaterWindowTest, ADamagedUpdaterRefusesToStartAndAPlainProgramIsTheTool) {
    const fs::path updater = BuildUpdater();
    const std::string good = test::ReadFile(updater);
    CKaldo archive;
    ASSERT_EQ(archive.Open(updater, true), 0);
    const std::size_t dataFrom = archive.BaseOffset() + 32 + archive.Root().Children.at(0).Offset;
    ASSERT_LT(dataFrom + 100, good.size());

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped.at(dataFrom + 40) = static_cast<char>(flipped.at(dataFrom + 40) ^ 0x10);
    // The firmware entry's Size raised as far as deflate's 1032:1 limit lets it look real.
    std::string claimed = good;
    const std::uint32_t claim = 1032 * archive.Root().Children.at(0).PackedSize;
    const std::size_t sizeField = archive.BaseOffset() + 32 + 79 + 57;
    for (std::size_t i = 0; i < 4; ++i) {
        claimed.at(sizeField + i) = static_cast<char>((claim >> (8 * i)) & 0xFF);
    }
    const std::vector<Case> cases = {
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"firmware data cut", good.substr(0, dataFrom + 50)},
        {"bit flip in the firmware data", flipped},
        {"firmware Size claims 1032 times its packed size", claimed},
    };
    for (const auto& c : cases) {
        const fs::path damaged = folder_ / "261201a_dci2_uploader_damaged.exe";
        test::WriteFile(damaged, c.bytes);
        boxes_.clear();
        EXPECT_FALSE(StartAs(damaged)) << c.what;
        EXPECT_EQ(form_->ExitCode(), 0) << c.what;
        ASSERT_EQ(boxes_.size(), 1U) << c.what;
        EXPECT_EQ(boxes_.at(0).Text, "Application is corrupted !!!");
        EXPECT_EQ(boxes_.at(0).Title, "Error");
        EXPECT_EQ(boxes_.at(0).Style, MbIconError | MbOk);
        EXPECT_FALSE(form_->isVisible());
        form_.reset();
    }

    // The program with no archive at all is the plain tool with its own settings.
    boxes_.clear();
    ASSERT_TRUE(StartAs(host_)) << BoxTexts();
    EXPECT_EQ(Fields().AppMode, 0);
    EXPECT_EQ(CaptionShown(), "Tarnwick 2.1 REV       /build:261215a/");
    EXPECT_EQ(Fields().SettingsFileName.filename(), "Tarnwick_v2.1.ini");
    EXPECT_FALSE(Fields().ButtonSpecial->isHidden());
    EXPECT_TRUE(Fields().Label1->isHidden());
    EXPECT_TRUE(boxes_.empty());
}

// The produced program itself, on an X server of its own: its box is the only window it
// shows, and once the box is answered the process ends with exit code 0.
TEST_F(UpdaterWindowTest, ADamagedUpdaterStartedForRealShowsOnlyItsErrorBoxAndEndsWithZero) {
    const fs::path updater = BuildUpdater();
    const std::string good = test::ReadFile(updater);
    test::WriteFile(updater, good.substr(0, good.size() - 1));
    fs::permissions(updater, fs::perms::owner_exec, fs::perm_options::add);

    test::TXvfb xvfb;
    ASSERT_FALSE(xvfb.DisplayName().empty()) << "Xvfb did not start";
    ::Display* x = XOpenDisplay(xvfb.DisplayName().c_str());
    ASSERT_NE(x, nullptr);
    // Only the started program sees this display and the X platform; this process keeps
    // its offscreen one.
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    ::setenv("DISPLAY", xvfb.DisplayName().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Under the leak checker of the sanitizer build, the system's D-Bus library that the
    // X platform loads keeps one buffer to the end; only that library is excused.
    const auto excused = folder_ / "leaks.supp";
    test::WriteFile(excused, "leak:libdbus-1.so\n");
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    const std::string ownLeakOptions = leakOptions != nullptr ? leakOptions : "";
    ::setenv("LSAN_OPTIONS", (ownLeakOptions + ":suppressions=" + excused.string()).c_str(), 1);
    const auto errors = folder_ / "updater.err";
    test::TChild program({updater.string()}, {}, "/dev/null", errors.string());
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (leakOptions != nullptr) {
        ::setenv("LSAN_OPTIONS", ownLeakOptions.c_str(), 1);
    } else {
        ::unsetenv("LSAN_OPTIONS");
    }
    ASSERT_TRUE(program.Started());

    std::vector<std::pair<::Window, std::string>> shown;
    for (int i = 0; i < 400 && program.Running() && shown.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = TopWindows(x);
    }
    ASSERT_EQ(shown.size(), 1U) << "program ended: " << !program.Running() << "\n"
                                << test::ReadFile(errors);
    EXPECT_EQ(shown.at(0).second, "Error");
    // A moment for the box to take its first events; it stays until answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(TopWindows(x).size(), 1U);

    XSetInputFocus(x, shown.at(0).first, RevertToParent, CurrentTime);
    const KeyCode enter = XKeysymToKeycode(x, XK_Return);
    XTestFakeKeyEvent(x, enter, True, 0);
    XTestFakeKeyEvent(x, enter, False, 0);
    XSync(x, False);
    for (int i = 0; i < 400 && program.Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(x);
    ASSERT_FALSE(program.Running()) << "the box was not answered";
    EXPECT_EQ(program.ExitStatus(), 0) << test::ReadFile(errors);
}

TEST_F(UpdaterWindowTest, CreateSpecialUpdaterBuildsAnUpdaterThatStartsAsOne) {
    // The running program is the copy of the window program.
    ASSERT_TRUE(StartAs(host_)) << BoxTexts();
    Fields().EditFile->setText(QString::fromStdString((folder_ / IncludedName).string()));
    Fields().ButtonSpecial->click();

    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(StatusShown(), "UPLOADER succesfully created");
    EXPECT_EQ(Fields().LabelInfo->palette().color(QPalette::Window), Green);
    EXPECT_FALSE(Fields().LabelCreateList->isHidden());
    EXPECT_EQ(Fields().LabelCreateList->text(), "0x1010(DCI-2 Twin) ");

    const fs::path updater = folder_ / "261201a_dci2_uploader.exe";
    const std::string host = test::ReadFile(host_);
    const std::string written = test::ReadFile(updater);
    ASSERT_GT(written.size(), host.size());
    EXPECT_EQ(written.substr(0, host.size()), host);
    EXPECT_NE(fs::status(updater).permissions() & fs::perms::owner_exec, fs::perms::none);

    form_.reset();
    ASSERT_TRUE(StartAs(updater));
    EXPECT_EQ(Fields().AppMode, 1);
    EXPECT_EQ(Fields().IncludedFirmwareName, IncludedName);
}

TEST_F(UpdaterWindowTest, CreateSpecialUpdaterRefusesWithItsBoxes) {
    struct Case {
        const char* exeName;
        const char* firmwareName;
        std::string text; // after the build folder is put in
    };
    const std::string dir = folder_.Path().string() + "/";
    const std::vector<Case> cases = {
        {HostName, "dci2.hex", "Hex name missing version mark - yymmddx-\ndci2.hex"},
        {HostName, "261201a_zz9.hex", "Hex name not accepted\n261201a_zz9.hex"},
        {"tarnwick", IncludedName, "Exe name missing version mark - yymmddx\n" + dir + "tarnwick"},
    };
    for (const auto& c : cases) {
        if (!fs::exists(folder_ / c.exeName)) {
            fs::copy_file(host_, folder_ / c.exeName);
        }
        if (!fs::exists(folder_ / c.firmwareName)) {
            fs::copy_file(folder_ / IncludedName, folder_ / c.firmwareName);
        }
        boxes_.clear();
        ASSERT_TRUE(StartAs(folder_ / c.exeName)) << BoxTexts();
        Fields().EditFile->setText(QString::fromStdString((folder_ / c.firmwareName).string()));
        Fields().ButtonSpecial->click();
        ASSERT_EQ(boxes_.size(), 1U) << c.firmwareName;
        EXPECT_EQ(boxes_.at(0).Text, c.text);
        EXPECT_EQ(boxes_.at(0).Title, "Error");
        EXPECT_EQ(boxes_.at(0).Style, MbIconError | MbOk);
        EXPECT_FALSE(Fields().LabelCreateList->isVisible());
        EXPECT_EQ(StatusShown(), "");
        form_.reset();
    }
    // Nothing was written beside the firmware files.
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
        EXPECT_EQ(entry.path().string().find("uploader"), std::string::npos) << entry.path();
    }
}

} // namespace
} // namespace tarnwick::window_test
