/*
 * Runs single steps of posted jobs on the test's own thread and checks the verdict each one
 * returns and the state it leaves behind. RunStep of the fixture packs the commands, the link
 * unit, the settings and the monitored byte into a context. What a test puts into linked_ or head_
 * beforehand, such as a limit or a page size, is therefore the step's input, and its results are
 * read back from the same members. A verdict either ends the job, with an end code and texts, or
 * names the phase to go to next.
 */
#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/jobs/download_job.h"
#include "link/jobs/ee_download_job.h"
#include "link/jobs/ee_upload_job.h"
#include "link/jobs/load_byte_job.h"
#include "link/jobs/read_head_job.h"
#include "link/jobs/upload_job.h"
#include "tests/link/link_fixture.h"

#include <gmock/gmock.h>

#include <string>

namespace tarnwick::testing {
namespace {

using Kind = StepVerdict::Kind;

// The steps of the jobs that decide before any command: each job run alone, its verdicts
// and what it hands on, with nothing sent to the unit.
class JobStepsTest : public RawPortTest {
protected:
    void TearDown() override {
        // Checked here and not in the tests, so it also covers a body that a failed ASSERT has
        // left early.
        EXPECT_TRUE(pty_.Drain(20).empty()); // no command went out
        RawPortTest::TearDown();
    }
};

TEST_F(JobStepsTest, FilesThatCannotBeHadEndTheirJobsWithTheirTexts) {
    // A default FirmwareFile holds no loaded file. The job ends in its first step, before any
    // weights are set, so Weights() still tests false.
    UploadJob upload(FirmwareFile{});
    const StepVerdict notLoaded = RunStep(upload, static_cast<int>(UploadPhase::LoadFile));
    EXPECT_EQ(notLoaded.What, Kind::Ended);
    EXPECT_EQ(notLoaded.End, JobEnd::FileNotLoaded);
    EXPECT_EQ(notLoaded.Detail, "LoadHex: Can't open file !");
    EXPECT_EQ(notLoaded.Text, ErrorLoadHex);
    EXPECT_FALSE(upload.Weights());

    const struct {
        FileReadStatus status;
        const char* detail;
    } files[] = {{FileReadStatus::CantOpen, DetailCantOpenFile},
                 {FileReadStatus::ReadFailed, DetailCantReadFile}};
    // Both failures share the end code and the text, so only the detail tells a file that can't be
    // opened from one that can't be read.
    for (const auto& f : files) {
        FileContents file;
        file.Status = f.status;
        EeUploadJob ee(0, 16, file);
        const StepVerdict failed = RunStep(ee, static_cast<int>(EeUploadPhase::LoadFile));
        EXPECT_EQ(failed.What, Kind::Ended) << f.detail;
        EXPECT_EQ(failed.End, JobEnd::StepFailed) << f.detail;
        EXPECT_EQ(failed.Detail, f.detail);
        EXPECT_EQ(failed.Text, ErrorLoadBin);
    }
}

// An EEPROM file is cut to the range asked and to the EEPROM size last known (a head that
// gives none leaves it as it was), and a shorter file shortens the range.
TEST_F(JobStepsTest, AnEepromUploadTakesWhatFitsOfItsFile) {
    // The range is the smallest of the count asked, the file's length and the limit of 12: 16, 8
    // and 12 give 8; 16, 20 and 12 give 12; 4, 8 and 12 give 4.
    const struct {
        int count;
        std::string bytes;
        int range;
    } cases[] = {{16, "12345678", 8}, {16, "abcdefghijklmnopqrst", 12}, {4, "abcdefgh", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        linked_.Ee.Limit = 12;
        FileContents file;
        file.Status = FileReadStatus::Read;
        file.Bytes = c.bytes;
        // Length is a field beside Bytes and has to be set along with it.
        file.Length = static_cast<std::int64_t>(c.bytes.size());
        EeUploadJob ee(0x40, c.count, file);
        const StepVerdict loaded = RunStep(ee, static_cast<int>(EeUploadPhase::LoadFile));
        EXPECT_EQ(loaded.What, Kind::GoTo);
        EXPECT_EQ(loaded.Next, Before(EeUploadPhase::WriteRange));
        EXPECT_EQ(linked_.Ee.RangeLength, c.range);
        EXPECT_EQ(std::string(linked_.Ee.Buffer.begin(), linked_.Ee.Buffer.begin() + c.range),
                  c.bytes.substr(0, static_cast<std::size_t>(c.range)));
        ASSERT_TRUE(ee.Weights());
        EXPECT_EQ(ee.Weights()->TotalWeight, EeUploadWeights(c.range).TotalWeight);
    }
}

TEST_F(JobStepsTest, DownloadsWeighTheirStepsFirstAndAPhaseOutsideAJobEndsIt) {
    head_.PageSize = 64;
    linked_.Image.Resize(256);
    // 256 bytes at 64 to a page make the 4 pages that DownloadWeights(64, 4) is given below.
    ASSERT_GE(linked_.Image.ComputePageMarks(64), 0);
    DownloadJob download;
    EXPECT_FALSE(download.Weights());
    const StepVerdict weighed = RunStep(download, static_cast<int>(DownloadPhase::WeighSteps));
    EXPECT_EQ(weighed.What, Kind::GoTo);
    EXPECT_EQ(weighed.Next, Before(DownloadPhase::ReadImage));
    ASSERT_TRUE(download.Weights());
    EXPECT_EQ(download.Weights()->TotalWeight, DownloadWeights(64, 4).TotalWeight);

    EeDownloadJob ee(0x10, 32);
    const StepVerdict eeWeighed = RunStep(ee, static_cast<int>(EeDownloadPhase::WeighSteps));
    EXPECT_EQ(eeWeighed.Next, Before(EeDownloadPhase::ReadRange));
    EXPECT_EQ(linked_.Ee.RangeLength, 32);
    ASSERT_TRUE(ee.Weights());
    EXPECT_EQ(ee.Weights()->TotalWeight, EeDownloadWeights(32).TotalWeight);

    // The casts give the braced list one element type; pointers to two different job classes would
    // not deduce one.
    for (PostedJob* job : {static_cast<PostedJob*>(&download), static_cast<PostedJob*>(&ee)}) {
        const StepVerdict outside = RunStep(*job, 99);
        EXPECT_EQ(outside.What, Kind::Ended);
        EXPECT_EQ(outside.End, JobEnd::None);
    }
}

TEST_F(JobStepsTest, EachJobSaysWhetherItReadsTheHeadAndHasSteps) {
    ReadHeadJob head;
    EXPECT_TRUE(head.ReadsHead());
    EXPECT_FALSE(head.HasSteps());
    EXPECT_EQ(head.Code(), LinkJob::ReadHead);
    DownloadJob download;
    EXPECT_TRUE(download.ReadsHead());
    EXPECT_TRUE(download.HasSteps());
    LoadByteJob load(0x20);
    EXPECT_FALSE(load.ReadsHead());
    // Posted hands the address over without a step being run.
    load.Posted(monitored_);
    EXPECT_EQ(monitored_.Address, 0x20); // the byte the idle loop watches from now on
}

} // namespace
} // namespace tarnwick::testing
