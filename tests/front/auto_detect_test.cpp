#include "front/auto/auto_detect.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

using test::TTempFolder;
using namespace std::chrono_literals;

constexpr const char* Detecting = "...automatic detection of actual version...";
constexpr const char* NotInDatabase = "...ignition not in automatic database...";

class AutoDetectTest : public ::testing::Test {
protected:
    // The detector is built before the share exists, because the folder is created in the
    // constructor body. The table hands over a path as text.
    AutoDetectTest() : detector_(Table()) {
        std::filesystem::create_directory(share_);
        detector_.SetAutoMode(true);
        detector_.AutoUpload = true;
    }

    // 0x1010 searches the share for every customer version; 0x1088 has rows for the
    // customer versions 0 and 2 only.
    AutoDirectoryTable Table() const {
        // The closing slash is part of the table's entry. It comes back in the found paths and in
        // the failure message, so the expected texts contain it too.
        const std::string dir = share_.string() + "/";
        return ParseAutoDirectoryTable("0x1010 | * | " + dir + " | hex\n0x1088 | 0 | " + dir +
                                           " | hex\n0x1088 | 2 | " + dir + " | hex\n",
                                       "test");
    }

    // The base unit that tests copy and then change in one or two fields. Key 0x1010 selects the
    // table's * row, and the pattern dci2 with customer 5 fits names such as 261201A_dci2_5.hex.
    static AutoDetectUnit EmptyDci2() {
        AutoDetectUnit unit;
        unit.Connected = true;
        unit.HwTableStatus = 0;
        unit.FirmwareState = 255;
        unit.HwKey = 0x1010;
        unit.PatternCustomer = 5;
        unit.FirmwareNamePatterns = "dci2";
        return unit;
    }

    // Firmware state 0 together with boot flag 0xA5 lets the unit's mark count against the file's.
    // With flag 0xFF the same mark no longer holds back an upload.
    static AutoDetectUnit StableDci2(const VersionMark& mark) {
        AutoDetectUnit unit = EmptyDci2();
        unit.FirmwareState = 0;
        unit.BootFlag = 0xA5;
        unit.Mark = mark;
        return unit;
    }

    // The content is a lone Intel HEX end-of-file record; these tests tell the files apart by
    // name.
    void Put(const std::string& name) { test::WriteFile(share_ / name, ":00000001FF\n"); }

    // Steps like the window's tick until the detection has an outcome, and the text the
    // window's EditFile then holds.
    AutoDetectAction Detect(const AutoDetectUnit& unit) { return Detect(detector_, unit); }
    AutoDetectAction Detect(AutoDetector& detector, const AutoDetectUnit& unit) {
        AutoDetectAction action = detector.Step(unit, false, editFile_);
        // The limit of 2000 ticks with 5 ms of sleep gives a search about 10 s. One that does not
        // end then fails the check below and does not hang the run. The text passed to Step stays
        // as it was before the detection, and the action of the last tick is the one returned.
        for (int tick = 0; detector.Searching() && tick < 2000; ++tick) {
            std::this_thread::sleep_for(5ms);
            action = detector.Step(unit, false, editFile_);
        }
        EXPECT_FALSE(detector.Searching());
        // An action without a text means that EditFile is to be left alone.
        if (action.EditFileText) {
            editFile_ = *action.EditFileText;
        }
        return action;
    }

    // The order of these members matters: share_ is made from folder_, and Table() reads share_
    // while detector_ is being initialised. Moving detector_ up would read a path that is not yet
    // constructed.
    TTempFolder folder_;
    std::filesystem::path share_ = folder_ / "share";
    AutoDetector detector_;
    std::string editFile_ = "old.hex";
};

TEST_F(AutoDetectTest, EmptyUnitGetsTheFittingFileRequestedOnce) {
    Put("261201A_dci2_5.hex");
    const AutoDetectAction action = Detect(EmptyDci2());
    EXPECT_EQ(editFile_, share_.string() + "/261201A_dci2_5.hex");
    EXPECT_EQ(detector_.AutoFoundPath(), editFile_);
    EXPECT_TRUE(action.RequestUpload);
    EXPECT_FALSE(action.Warning);
    EXPECT_TRUE(detector_.AutoDetectDone());
    // One detection per unit.
    const AutoDetectAction again = Detect(EmptyDci2());
    EXPECT_FALSE(again.RequestUpload);
    EXPECT_FALSE(again.EditFileText);
}

TEST_F(AutoDetectTest, UploadRequestedOnlyForANewerFileAndWithAutoUpload) {
    Put("261201A_dci2_5.hex");
    // The mark is written as letter, day, month, year, so this one equals the 261201A at the start
    // of the file name.
    const VersionMark file{'A', 1, 12, 26};
    struct Case {
        const char* what;
        AutoDetectUnit unit;
        bool autoUpload;
        bool requested;
    };
    AutoDetectUnit unstable = StableDci2(file);
    unstable.BootFlag = 0xFF;
    // A day of 0xFF makes the mark incomplete, and the upload is then expected although letter,
    // month and year equal the file's.
    AutoDetectUnit incompleteMark = StableDci2(VersionMark{'A', 1, 0xFF, 26});
    // Month and year weigh more than the day: 30.11.26 is older than the file's 1.12.26 although
    // 30 is greater than 1. With equal dates the letter decides, so B is newer than A.
    const Case cases[] = {
        {"equal marks", StableDci2(file), true, false},
        {"unit newer", StableDci2(VersionMark{'B', 1, 12, 26}), true, false},
        {"unit older", StableDci2(VersionMark{'A', 30, 11, 26}), true, true},
        {"unit not marked stable", unstable, true, true},
        {"unit's mark incomplete", incompleteMark, true, true},
        {"no automatic upload", EmptyDci2(), false, false},
    };
    for (const Case& c : cases) {
        // A fresh detector for each case, since a finished one does not detect the same unit
        // again.
        AutoDetector detector(Table());
        detector.SetAutoMode(true);
        detector.AutoUpload = c.autoUpload;
        const AutoDetectAction action = Detect(detector, c.unit);
        EXPECT_EQ(action.RequestUpload, c.requested) << c.what;
        EXPECT_EQ(editFile_, share_.string() + "/261201A_dci2_5.hex") << c.what;
    }
}

TEST_F(AutoDetectTest, WaitsForIdentificationAndForADownload) {
    Put("261201A_dci2_5.hex");
    AutoDetectUnit unit = EmptyDci2();
    // State -1 stands for a unit not yet identified: the waiting text is shown, but the detection
    // does not count as done and no path is set.
    unit.FirmwareState = -1;
    AutoDetectAction action = detector_.Step(unit, false, editFile_);
    EXPECT_EQ(action.EditFileText, Detecting);
    EXPECT_FALSE(detector_.AutoDetectDone());
    EXPECT_EQ(detector_.AutoFoundPath(), "");

    action = detector_.Step(EmptyDci2(), true, editFile_); // a download is requested
    EXPECT_FALSE(action.EditFileText);
    EXPECT_FALSE(detector_.Searching());
    EXPECT_FALSE(detector_.AutoDetectDone());

    detector_.SetAutoMode(false);
    action = detector_.Step(EmptyDci2(), false, editFile_);
    EXPECT_FALSE(action.EditFileText);
    EXPECT_FALSE(detector_.Searching());
}

TEST_F(AutoDetectTest, UnitsWithoutADirectory) {
    AutoDetectUnit other = EmptyDci2();
    other.HwKey = 0x1001;
    AutoDetectAction action = Detect(other);
    EXPECT_EQ(action.EditFileText, NotInDatabase);
    EXPECT_FALSE(action.RequestUpload);
    EXPECT_TRUE(detector_.AutoDetectDone());

    // A key with rows per customer version but none for this one: nothing is searched and
    // EditFile keeps its text.
    detector_.SetAutoMode(true);
    editFile_ = "261201A_dci2_5.hex";
    AutoDetectUnit calibrated = EmptyDci2();
    calibrated.HwKey = 0x1088;
    calibrated.PatternCustomer = 3;
    action = Detect(calibrated);
    EXPECT_FALSE(action.EditFileText);
    EXPECT_TRUE(detector_.AutoDetectDone());
}

TEST_F(AutoDetectTest, SeveralFilesWarnAndTheNewestIsTaken) {
    // The newest file is neither the first nor the last one put, so creation order alone does not
    // give the right answer.
    Put("261201A_dci2_5.hex");
    Put("261203A_dci2_5.hex");
    Put("261202A_dci2_5.hex");
    const AutoDetectAction action = Detect(EmptyDci2());
    ASSERT_TRUE(action.Warning);
    // rfind with position 0 tests for a prefix. The marks that follow come in directory order,
    // which differs between file systems.
    EXPECT_EQ(action.Warning->rfind("There is more valid HEX files in directory !\n", 0), 0U);
    EXPECT_EQ(editFile_, share_.string() + "/261203A_dci2_5.hex");
    EXPECT_TRUE(action.RequestUpload);
}

TEST_F(AutoDetectTest, AnUnreachableShareIsReportedUntilRestart) {
    // The share is still empty here, which std::filesystem::remove requires of a directory.
    std::filesystem::remove(share_);
    const std::string failed = "...Directory " + share_.string() +
                               "/ not accesible, autodetection failed, reconnect network and "
                               "restart application...";
    AutoDetectAction action = Detect(EmptyDci2());
    EXPECT_EQ(editFile_, failed);
    EXPECT_FALSE(action.RequestUpload);
    EXPECT_TRUE(detector_.AutoDirFailed());
    EXPECT_EQ(detector_.AutoFoundPath(), "");

    // The share is back and the next unit is connected: the text stays.
    std::filesystem::create_directory(share_);
    Put("261201A_dci2_5.hex");
    AutoDetectUnit gone;
    detector_.Step(gone, false, editFile_);
    action = Detect(EmptyDci2());
    EXPECT_EQ(editFile_, failed);
    EXPECT_FALSE(action.RequestUpload);
}

TEST_F(AutoDetectTest, NothingFoundLeavesTheTextAsPath) {
    const AutoDetectAction action = Detect(EmptyDci2());
    EXPECT_EQ(editFile_, "...not found HEX in specified dir..");
    // The message also lands in AutoFoundPath, so a non-empty path does not prove that a file was
    // found. After an unreachable share the path is empty instead.
    EXPECT_EQ(detector_.AutoFoundPath(), "...not found HEX in specified dir..");
    EXPECT_FALSE(action.RequestUpload);
}

} // namespace
} // namespace tarnwick
