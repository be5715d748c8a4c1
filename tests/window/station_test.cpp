// The test station's window: automatic mode and the memory and EEPROM tools against a
// simulated unit on a pseudo-terminal.
#include "window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace tarnwick::window_test {
namespace {

using nlohmann::json;

// Drives the window as a test station would use it, first in automatic mode, then through the
// load, store and EEPROM tools. The fixture writes the station marker; each test then prepares the
// settings, the directory table and the share before it opens the window. From there Tick and
// TickUntil move the window along, and the results are read from its fields, its JSON records and
// the simulated unit's own memory. Message boxes and file dialogs are captured in boxes_ and
// dialogs_, and dialogAnswers_ supplies the chosen paths.
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);
const QColor Yellow(255, 255, 0);
const QColor White(255, 255, 255);
const QColor Grey(128, 128, 128);
const QColor Black(0, 0, 0);

// Compared whole with the file field, so every dot and space counts.
constexpr const char* Detecting = "...automatic detection of actual version...";
constexpr const char* NotFound = "...not found HEX in specified dir..";
constexpr std::uint8_t StableBootFlag = 0xA5;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SimulatedUnit::Bytes BytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

class StationTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Without this marker the window hides the tools and ignores the Auto setting, as a test
        // below checks by removing it.
        test::WriteFile(folder_ / "station" / "test_wendol.txt", "TEST_ENABLE\n");
        // Only named here, not created: until Put runs, the directory table points to a directory
        // that does not exist.
        share_ = folder_ / "share";
    }

    // The directory table of this station: the DCI-2's firmware lies in share_.
    void UseShare() {
        // The first column must match the unit's key, 0x1010 for the DCI-2 unit used here; a table
        // with 0x1011 leaves that unit unknown.
        test::WriteFile(folder_ / "config" / "auto_directories.txt",
                        "0x1010 | * | " + share_.string() + "/ | hex\n");
    }
    // Every file has the same content, so only its name decides whether it fits the unit.
    // copy_file throws if the name already exists in the share.
    void Put(const std::string& name) {
        std::filesystem::create_directories(share_);
        std::filesystem::copy_file(
            std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex", share_ / name);
    }
    // Each added line needs its own line end. The window has to be opened after this call to start
    // with these settings.
    void Settings(const std::string& lines) {
        test::WriteFile(folder_ / "config" / "Tarnwick_v2.1.ini",
                        "[BOOTLOADER]\nComPort=7\n" + lines);
    }

    std::string EditFileText() const { return Fields().EditFile->text().toStdString(); }
    std::string DataText() const { return Fields().EditSTLDdat->text().toStdString(); }
    QColor DataBackground() const { return Fields().EditSTLDdat->palette().color(QPalette::Base); }

    // The next unit on the line: powered off until the window has seen it go, emptied
    // (no firmware information) and powered on again.
    void NextUnit(bool empty) {
        unit_->PowerOff();
        // Powering on before the window has noticed the loss could make the next unit look like
        // the same one. The awaited text belongs to automatic mode, so this helper needs that mode
        // on.
        ASSERT_TRUE(TickUntil([&] { return EditFileText() == Detecting; }));
        if (empty) {
            // All 48 bytes become 0xFF, including the boot flag at offset 47, so a later 0xA5
            // there must come from a new upload.
            unit_->SetFirmwareInfo(SimulatedUnit::Bytes(48, 0xFF));
        }
        unit_->PowerOn();
    }

    // Counts records by command alone, so a failed upload that left a record would count too.
    int UploadRecords() const {
        int uploads = 0;
        for (const auto& line : Records()) {
            uploads += json::parse(line).at("Command") == "upload" ? 1 : 0;
        }
        return uploads;
    }

    std::filesystem::path share_;
};

// --- Automatic mode ----------------------------------------------------------------------

TEST_F(StationTest, AutomaticModeProgramsUnitAfterUnitAndLeavesAnUpToDateOneAlone) {
    UseShare();
    Put("261201A_dci2_5.hex");
    const std::string found = (share_ / "261201A_dci2_5.hex").string();
    StartUnit(LockedDci2());
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    ASSERT_EQ(Fields().AutoMode, 1U);
    EXPECT_EQ(Fields().LabelUnitCount->text().toStdString(), "");

    for (int n = 1; n <= 3; ++n) {
        // The first unit is already powered on by StartUnit; only the later ones need the change
        // of units.
        if (n > 1) {
            NextUnit(true);
        }
        // The record alone is not enough: another job follows the upload, and changing the unit
        // while that one is pending or running would disturb it.
        ASSERT_TRUE(TickUntil([&] {
            return UploadRecords() == n && Fields().Link->State().JobCode == LinkJob::None &&
                   !Fields().Link->State().JobPending;
        })) << "unit "
            << n;
        EXPECT_EQ(EditFileText(), found);
        EXPECT_EQ(Fields().AutoFoundPath, found);
        EXPECT_EQ(unit_->FirmwareInfo().at(47), StableBootFlag) << "unit " << n;
        EXPECT_EQ(Fields().LabelUnitCount->text().toStdString(),
                  "programmed " + std::to_string(n) + " / failed 0");
    }
    EXPECT_TRUE(boxes_.empty());
    // The job that follows the upload writes the last record, so the upload is the last but one.
    const json last = json::parse(Records().at(Records().size() - 2));
    EXPECT_EQ(last.at("Command"), "upload");
    EXPECT_EQ(last.at("File"), found);
    EXPECT_EQ(last.at("ResultCode"), 0);
    // This is the 0xFF that NextUnit left in the unit's information before the third upload.
    EXPECT_EQ(last.at("Before").at("FirmwareState"), 255);

    // The same unit again: its firmware carries the file's mark, so nothing is requested.
    NextUnit(false);
    // Waits for the search to finish with the file found; only then do the ten ticks below show
    // that no upload is requested.
    ASSERT_TRUE(TickUntil([&] { return Fields().AutoDetectDone == 1 && EditFileText() == found; }));
    for (int i = 0; i < 10; ++i) {
        Tick();
        EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    }
    EXPECT_EQ(UploadRecords(), 3);
    EXPECT_EQ(Fields().LabelUnitCount->text().toStdString(), "programmed 3 / failed 0");
}

TEST_F(StationTest, WithAutomaticDisconnectEachUnitTakesOnePressAndGetsTheFileFoundForIt) {
    UseShare();
    Put("261201A_dci2_5.hex");
    StartUnit(LockedDci2());
    Settings("Auto=2\nAutoUpload=0\nAutoDisconnect=1\n");
    OpenWindow();
    ASSERT_EQ(Fields().AutoMode, 2U);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        // Emptied before each press, so the second round cannot pass on the flag left by the
        // first.
        unit_->SetFirmwareInfo(SimulatedUnit::Bytes(48, 0xFF));
        // F11: connect, identify, search, and the checks and the upload once the search
        // has given the file.
        form_->Upload(false);
        // The upload must be recorded and the link closed again, so that the next press starts
        // from a closed link.
        ASSERT_TRUE(TickUntil(
            [&] { return UploadRecords() == n && Fields().LastLinkState == window::LinkClosed; }));
        EXPECT_EQ(StatusShown(), "HEX succesfully uploaded");
        EXPECT_EQ(unit_->FirmwareInfo().at(47), StableBootFlag);
        EXPECT_EQ(Fields().AutoMode, 2U);
    }
    // Record 0 belongs to the job before the upload; record 1 is the first upload.
    EXPECT_EQ(json::parse(Records().at(1)).at("File"), (share_ / "261201A_dci2_5.hex").string());
    EXPECT_EQ(Fields().LabelUnitCount->text().toStdString(), "programmed 2 / failed 0");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(StationTest, SeveralFittingFilesWarnWithAtMostEightMarksAndTheNewestIsShown) {
    struct Case {
        int files;
        std::size_t marksListed;
    };
    // Three files stay below the limit of eight marks and are all listed; nine exceed it by one.
    for (const Case& c : {Case{3, 3}, Case{9, 8}}) {
        SCOPED_TRACE(c.files);
        // Clears the files of the case before, which would otherwise be counted again and make Put
        // throw on the same names.
        std::filesystem::remove_all(share_);
        boxes_.clear();
        UseShare();
        std::set<std::string> marks;
        for (int day = 1; day <= c.files; ++day) {
            // The day is a single digit, giving 261201A to 261209A, so a case can have at most
            // nine files.
            const std::string mark = "26120" + std::to_string(day) + "A";
            marks.insert(mark);
            Put(mark + "_dci2_5.hex");
        }
        // A name that does not fit the unit is not counted.
        Put("261231A_krt50_5.hex");
        StartUnit(LockedDci2());
        Settings("Auto=1\nAutoUpload=0\n");
        OpenWindow();
        ASSERT_TRUE(TickUntil([&] { return !boxes_.empty(); }));
        EXPECT_EQ(boxes_[0].Title, "Warning");
        EXPECT_EQ(boxes_[0].Style, window::MbIconWarning | window::MbOk);
        const std::string head = "There is more valid HEX files in directory !\n";
        const std::string tail = "\n\nVerify correct version manually !";
        const std::string& text = boxes_[0].Text;
        ASSERT_EQ(text.rfind(head, 0), 0U) << text;
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        // What remains between head and tail is the list, one mark to a line after 14 spaces.
        std::istringstream lines(text.substr(head.size(), text.size() - head.size() - tail.size()));
        std::set<std::string> listed;
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) {
                continue;
            }
            ASSERT_EQ(line.substr(0, 14), std::string(14, ' ')) << text;
            EXPECT_EQ(marks.count(line.substr(14)), 1U) << line;
            listed.insert(line.substr(14));
            ++count;
        }
        EXPECT_EQ(count, c.marksListed);
        // The set drops repeats while count does not, so equal sizes prove that no mark is listed
        // twice. Which eight of the nine marks appear is left open.
        EXPECT_EQ(listed.size(), c.marksListed);
        Tick();
        // The highest date wins: 261203A of three files, 261209A of nine, even though the box
        // lists only eight marks.
        EXPECT_EQ(EditFileText(),
                  (share_ / ("26120" + std::to_string(c.files) + "A_dci2_5.hex")).string());
        EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
        // The window goes before the unit it talks to, and the next case starts with a fresh pair.
        form_.reset();
        unit_->Stop();
        unit_.reset();
    }
}

TEST_F(StationTest, AnUnreachableDirectoryIsReportedUntilTheWindowStartsAgain) {
    // Put is not called yet, so the directory named in the table is missing when the search
    // starts.
    UseShare();
    const std::string unreachable = "...Directory " + share_.string() +
                                    "/ not accesible, autodetection failed, reconnect network "
                                    "and restart application...";
    StartUnit(LockedDci2());
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] { return EditFileText() == unreachable; }));
    EXPECT_EQ(Fields().AutoDirFailed, 1);

    // The share is back, with a fitting file: the next unit is still told to restart.
    Put("261201A_dci2_5.hex");
    NextUnit(true);
    // Waits for both the detection and the search to end, so that the old text below is a final
    // answer and not one about to change.
    ASSERT_TRUE(
        TickUntil([&] { return Fields().AutoDetectDone == 1 && !form_->AutoSearchRunning(); }));
    Tick();
    EXPECT_EQ(EditFileText(), unreachable);
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
    EXPECT_EQ(UploadRecords(), 0);

    // A new run of the window searches again.
    form_.reset();
    // The unit is still powered on and was emptied by NextUnit, so the restarted window finds the
    // file and has something to program.
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] { return UploadRecords() == 1; }));
    EXPECT_EQ(EditFileText(), (share_ / "261201A_dci2_5.hex").string());
}

TEST_F(StationTest, LeavingAutomaticModeAfterAFailedSearchMakesTheTextThePath) {
    UseShare();
    std::filesystem::create_directories(share_);
    // The directory can be read but holds only a file for another unit, so the search ends with
    // "not found" and not with the unreachable text.
    Put("261201A_krt50_5.hex");
    StartUnit(LockedDci2());
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] { return EditFileText() == NotFound; }));
    // The message itself is stored as the found path. Leaving automatic mode copies it to
    // FirmwarePath, and the upload below fails when it tries to open it.
    EXPECT_EQ(Fields().AutoFoundPath, NotFound);
    Fields().ButtonAuto->click();
    EXPECT_EQ(Fields().AutoMode, 0U);
    EXPECT_EQ(Fields().FirmwarePath, NotFound);
    EXPECT_EQ(EditFileText(), NotFound);
    form_->Upload(true);
    EXPECT_EQ(StatusShown(), "Can't open file !");
    EXPECT_EQ(UploadRecords(), 0);
}

TEST_F(StationTest, AUnitOutsideTheDirectoryTableIsNamedAsSuch) {
    test::WriteFile(folder_ / "config" / "auto_directories.txt",
                    "0x1011 | * | " + share_.string() + "/ | hex\n");
    StartUnit(LockedDci2());
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] { return Fields().AutoDetectDone == 1; }));
    EXPECT_EQ(EditFileText(), "...ignition not in automatic database...");
    EXPECT_EQ(TickState().Upload(), RequestState::NoRequest);
}

TEST_F(StationTest, ASiteTableWithABadLineIsReportedAndTheBuiltInOneServes) {
    // The first line is valid and would fit this unit, yet the bad second line rejects the whole
    // table: the search goes to the built-in directory.
    test::WriteFile(folder_ / "config" / "auto_directories.txt",
                    "0x1010 | * | " + share_.string() + "/ | hex\nnonsense\n");
    StartUnit(LockedDci2());
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    const std::string table = (folder_ / "config" / "auto_directories.txt").string();
    // rfind with position 0 tests for a prefix, so the wording after the line number is left open.
    ASSERT_TRUE(TickUntil([&] { return StatusShown().rfind(table + " line 2", 0) == 0; }));
    EXPECT_EQ(Fields().LabelInfo->palette().color(QPalette::Window), Red);
    // The built-in table's DCI-2 share is searched (this machine does not have it).
    ASSERT_TRUE(TickUntil([&] {
        return Fields().AutoDetectDone == 1 && !form_->AutoSearchRunning() &&
               EditFileText() != "...automatic detection of actual version...";
    }));
    EXPECT_NE(EditFileText().find("/mnt/firmware/ignition/dci2"), std::string::npos);
}

// --- The row of tools ------------------------------------------------------------------

TEST_F(StationTest, TheRowFollowsTheUnitsEepromAndIsHiddenOutsideTheNormalTestStation) {
    StartUnit(LockedDci2());
    Settings("");
    OpenWindow();
    Tick();
    EXPECT_FALSE(Fields().ButtonLD->isHidden());
    EXPECT_FALSE(Fields().ButtonAuto->isHidden());
    // Before a unit is identified the row is visible but disabled, with grey labels.
    EXPECT_FALSE(Fields().ButtonLD->isEnabled());
    EXPECT_FALSE(Fields().ButtonER->isEnabled());
    EXPECT_TRUE(Fields().LabelEEinfo->isHidden());
    EXPECT_EQ(Fields().LabelSTLD1->palette().color(QPalette::WindowText), Grey);
    EXPECT_EQ(Fields().LabelEE1->palette().color(QPalette::WindowText), Grey);

    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    Tick();
    // The list is typed as QWidget pointers so that buttons and edit fields can share one loop;
    // the object name tells which one failed.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Fields().ButtonLD, Fields().ButtonST, Fields().EditSTLDadr, Fields().EditSTLDdat,
             Fields().ButtonER, Fields().ButtonEW, Fields().EditEEfrom, Fields().EditEEto}) {
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    EXPECT_FALSE(Fields().LabelEEinfo->isHidden());
    EXPECT_EQ(Fields().LabelEEinfo->text().toStdString(), "EE:16kB (TWI)");
    EXPECT_EQ(Fields().LabelSTLD2->palette().color(QPalette::WindowText), Black);
    EXPECT_EQ(Fields().LabelEE1->palette().color(QPalette::WindowText), Black);

    // The self-contained updater's window offers none of it, and no automatic mode.
    Fields().AutoMode = 1;
    // The mode is changed in the fields of a running window, so the refresh is called directly.
    // AutoMode was set to 1 just before, which makes the final check for 0 meaningful.
    Fields().AppMode = 1;
    window::TFormTestAccess::RefreshMemoryTools(*form_);
    EXPECT_TRUE(Fields().ButtonLD->isHidden());
    EXPECT_TRUE(Fields().ButtonAuto->isHidden());
    EXPECT_TRUE(Fields().CheckBoxAutoUpload->isHidden());
    EXPECT_TRUE(Fields().ButtonDownload->isHidden());
    EXPECT_EQ(Fields().AutoMode, 0U);
}

TEST_F(StationTest, WithoutTheMarkerTheRowIsAbsentAndAutomaticModeOff) {
    std::filesystem::remove(folder_ / "station" / "test_wendol.txt");
    // The settings ask for automatic mode, so the 0 below shows that the missing marker overrides
    // them.
    Settings("Auto=1\nAutoUpload=1\n");
    OpenWindow();
    EXPECT_EQ(Fields().AutoMode, 0U);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Fields().ButtonDownload, Fields().ButtonLD, Fields().ButtonST, Fields().EditSTLDadr,
             Fields().LabelSTLD2, Fields().LabelSTLD1, Fields().EditSTLDdat, Fields().ButtonAuto,
             Fields().CheckBoxAutoUpload, Fields().ButtonER, Fields().ButtonEW, Fields().EditEEfrom,
             Fields().EditEEto, Fields().LabelEE1, Fields().LabelEEinfo}) {
        EXPECT_TRUE(widget->isHidden()) << widget->objectName().toStdString();
    }
}

TEST_F(StationTest, LoadAndStoreShowTheirResultsAndColours) {
    StartUnit(LockedDci2());
    Settings("");
    OpenWindow();
    // No worker runs.
    Fields().ButtonLD->setEnabled(true);
    // The handler is called directly while no unit is connected, to reach its own check for a
    // missing connection.
    form_->ButtonLDClick();
    EXPECT_EQ(DataText(), "ncon");
    EXPECT_EQ(DataBackground(), Red);

    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    // Puts the value straight into the simulated memory, so the load must fetch it from the unit.
    // It is shown as two lower-case hex digits.
    unit_->WriteDataMemory(0x0123, 0x5A);
    Fields().EditSTLDadr->setText("0x0123");
    Fields().ButtonLD->click();
    EXPECT_EQ(DataText(), "0x5a");
    EXPECT_EQ(DataBackground(), Green);
    EXPECT_EQ(TickState().MemHoldTicks(), 25);
    // The colour is held for 25 ticks: after 24 it is still green, and the 25th turns it white but
    // leaves the value.
    for (int i = 0; i < 24; ++i) {
        Tick();
    }
    EXPECT_EQ(DataBackground(), Green);
    Tick();
    EXPECT_EQ(DataBackground(), White);
    EXPECT_EQ(DataText(), "0x5a");

    // Only the low eight bits are stored.
    Fields().EditSTLDadr->setText("0x0124");
    Fields().EditSTLDdat->setText("0x1FF");
    Fields().ButtonST->click();
    // 0x1FF & 0xFF = 0xFF.
    EXPECT_EQ(unit_->ReadDataMemory(0x0124), 0xFF);
    EXPECT_EQ(DataBackground(), Green);

    // The tick takes each job's end and writes its record.
    Tick();
    Tick();
    std::vector<std::string> commands;
    for (const auto& line : Records()) {
        commands.push_back(json::parse(line).at("Command"));
    }
    // The load tried without a connection left no record, so the identification comes first.
    EXPECT_EQ(commands, (std::vector<std::string>{"identify", "load", "store"}));
}

TEST_F(StationTest, LoadDuringAnEepromReadIsBusyAndTheReadFileHoldsTheEeprom) {
    StartUnit(LockedDci2());
    std::string pattern;
    for (int i = 0; i < 0x4000; ++i) {
        // Adding i / 256 makes each 256-byte page differ from the one before, so misplaced blocks
        // show up. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
        pattern.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    }
    unit_->WriteEeprom(0, BytesOf(pattern));
    Settings("");
    OpenWindow();
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    Tick();
    Fields().EditEEfrom->setText("0x0000");
    Fields().EditEEto->setText("0x3FFF");
    // The answer has no extension; the window adds ".bin", so the data is read back from
    // whole.bin.
    dialogAnswers_ = {(folder_ / "whole").string()};
    Fields().ButtonER->click();
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_TRUE(dialogs_[0].Save);
    EXPECT_EQ(dialogs_[0].Filter, "Binary (*.bin)|*.BIN");
    EXPECT_EQ(dialogs_[0].FilterIndex, 0);
    EXPECT_EQ(dialogs_[0].FileName, "");
    EXPECT_EQ(dialogs_[0].Directory, folder_.Path().string());
    // The read must still be pending for the load below to be refused, so no tick runs between the
    // two clicks.
    ASSERT_NE(Fields().Link->State().JobPending, false);

    Fields().EditSTLDdat->setText("0x00");
    Fields().ButtonLD->click();
    EXPECT_EQ(DataText(), "bussy");
    EXPECT_EQ(DataBackground(), Yellow);
    EXPECT_EQ(TickState().MemHoldTicks(), 25);

    ASSERT_TRUE(
        TickUntil([&] { return StatusShown() == "EE data (BIN) succesfully stored"; }, 2000));
    EXPECT_EQ(ReadAll(folder_ / "whole.bin"), pattern);
}

TEST_F(StationTest, EepromRangesAreCutAtTheEndOfA16KBEeprom) {
    StartUnit(LockedDci2());
    std::string pattern;
    for (int i = 0; i < 0x4000; ++i) {
        pattern.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    }
    unit_->WriteEeprom(0, BytesOf(pattern));
    Settings("");
    // The directory given with /EXEDIR is where the file dialogs open, instead of the test folder.
    OpenWindow({"/EXEDIR", (folder_ / "dumps").string()});
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    Tick();

    // Read 0x3F00..0x4FFF: the 256 bytes up to the end.
    Fields().EditEEfrom->setText("0x3F00");
    Fields().EditEEto->setText("0x4FFF");
    dialogAnswers_ = {(folder_ / "top").string()};
    Fields().ButtonER->click();
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_EQ(dialogs_[0].Directory, (folder_ / "dumps").string());
    ASSERT_TRUE(TickUntil([&] { return StatusShown() == "EE data (BIN) succesfully stored"; }));
    EXPECT_EQ(ReadAll(folder_ / "top.bin"), pattern.substr(0x3F00));

    // Nothing is posted and no file asked for: a read starting beyond the end, a read
    // ending two below its start, a write starting at the end.
    struct Case {
        QPushButton* button;
        const char* from;
        const char* to;
    };
    // The reversed range would have a length of 0x0E - 0x10 + 1 = -1.
    for (const Case& c :
         {Case{Fields().ButtonER, "0x4001", "0x4FFF"}, Case{Fields().ButtonER, "0x0010", "0x000E"},
          Case{Fields().ButtonEW, "0x4000", "0x4010"}}) {
        // Emptied for each case, so an entry can only come from this click.
        dialogs_.clear();
        Fields().EditEEfrom->setText(c.from);
        Fields().EditEEto->setText(c.to);
        c.button->click();
        EXPECT_TRUE(dialogs_.empty()) << c.button->text().toStdString() << " " << c.from;
    }

    // Write 0x3FF0..0x4010 from a 16-byte file, once the identification after the read
    // has ended: the unit's last 16 bytes take it.
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    const std::string block = "ABCDEFGHIJKLMNOP";
    test::WriteFile(folder_ / "block.bin", block);
    // The end field still holds 0x4010 from the last case above. The range is 0x4010 - 0x3FF0 + 1
    // = 33 bytes, cut to the 16 that remain before 0x4000.
    Fields().EditEEfrom->setText("0x3FF0");
    dialogAnswers_ = {(folder_ / "block").string()};
    Fields().ButtonEW->click();
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_FALSE(dialogs_[0].Save);
    EXPECT_EQ(dialogs_[0].Filter, "Binary (*.bin)|*.BIN");
    ASSERT_TRUE(
        TickUntil([&] { return StatusShown() == "EE data (BIN) succesfully uploaded"; }, 1000))
        << StatusShown();
    EXPECT_EQ(unit_->ReadEeprom(0x3FF0, 16), BytesOf(block));
    // The 16 bytes just below the block keep the old pattern, so the write did not start too
    // early.
    EXPECT_EQ(unit_->ReadEeprom(0x3FE0, 16), BytesOf(pattern.substr(0x3FE0, 16)));

    // A chosen path may hold 259 bytes with its added ".bin"; a longer one is refused
    // rather than cut to another file's name.
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    const std::string folder = folder_.Path().string() + "/";
    // 255 bytes plus the four of ".bin" give 259, the longest path accepted; the other name
    // reaches 260. The test folder's own path must be shorter than 255 bytes.
    const std::string fits = folder + std::string(255 - folder.size(), 'f');
    const std::string tooLong = folder + std::string(256 - folder.size(), 'g');
    Fields().EditEEfrom->setText("0x0000");
    Fields().EditEEto->setText("0x000F");
    dialogAnswers_ = {tooLong};
    Fields().ButtonER->click();
    EXPECT_EQ(StatusShown(), "Can't open file !");
    // The refusal comes before a job is posted, so the next click can start its read at once.
    EXPECT_EQ(Fields().Link->State().JobPending, false);
    dialogAnswers_ = {fits};
    Fields().ButtonER->click();
    // The red text holds the line over the success text: the job's end shows in the file.
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    // The range includes its end address: 0x0000 to 0x000F is 16 bytes.
    EXPECT_EQ(ReadAll(fits + ".bin"), pattern.substr(0, 16));
    EXPECT_FALSE(std::filesystem::exists(tooLong + ".bin"));

    std::vector<std::string> commands;
    for (const auto& line : Records()) {
        commands.push_back(json::parse(line).at("Command"));
    }
    // Identifications are recorded between the EEPROM jobs, so the test looks for the two commands
    // instead of comparing the whole list.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ee-read"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ee-write"), commands.end());
}

} // namespace
} // namespace tarnwick::window_test
