#include "unit_link.h"

#include "link/job_codes.h"

#include <algorithm>
#include <thread>

namespace tarnwick::jobs_test {
namespace {

using HandOverTest = UnitLinkTest;

// A withdrawn upload must send none of these commands; 0x68 is also the one that marks an upload
// as past its head read.
bool Programs(std::uint8_t code) {
    return code == 0x0A || code == 0x68 || code == 0x24 || code == 0x06;
}

// A job withdrawn during its head read never goes further, and the next job starts clean.
TEST_F(HandOverTest, WithdrawnJobEndsWithItsHeadRead) {
    Connect(UnitIdentity::Atmega328());
    WriteHexFile(File("fw.hex"), Pattern(unit_->ApplicationSize(), 3));
    SimulatedUnit::Fault slow;
    slow.kind = SimulatedUnit::FaultKind::LateAnswer;
    slow.code = 0x01;
    slow.delay = 300ms;
    unit_->InjectFault(slow);
    unit_->ClearCommandLog();
    ASSERT_EQ(link_->RequestUpload(ReadFirmware(File("fw.hex"))), PostResult::Posted);
    ASSERT_TRUE(unit_->WaitForLog(
        [](const auto& log) {
            return std::any_of(log.begin(), log.end(),
                               [](const auto& e) { return e.code == 0x01; });
        },
        5s));
    EXPECT_TRUE(link_->WithdrawJob());
    EXPECT_EQ(link_->State().JobPending, false);
    // A new job posted at once, while the worker is still in the withdrawn head read.
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    std::this_thread::sleep_for(500ms);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(), Programs), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x01), 2);
    EXPECT_EQ(link_->State().JobCode, LinkJob::ReadHead);

    // The link is ready for the next job.
    EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
        << link_->State().ErrorDetail;
}

TEST_F(HandOverTest, JobPastItsHeadReadCannotBeWithdrawn) {
    UnitOptions options;
    options.identity = UnitIdentity::Atmega328();
    options.pageProgramTime = 2ms;
    Connect(options);
    WriteHexFile(File("fw.hex"), Pattern(unit_->ApplicationSize(), 3));
    ASSERT_EQ(link_->RequestUpload(ReadFirmware(File("fw.hex"))), PostResult::Posted);
    ASSERT_TRUE(unit_->WaitForLog(
        [](const auto& log) {
            return std::any_of(log.begin(), log.end(),
                               [](const auto& e) { return e.code == 0x68; });
        },
        10s));
    EXPECT_FALSE(link_->WithdrawJob());
    EXPECT_EQ(link_->State().JobPending, true);
    ASSERT_TRUE(link_->WaitForJobEnd(60s));
    EXPECT_EQ(link_->State().JobResultNumber(), 0);
    const LinkJobOutcome outcome = link_->TakeJobOutcome();
    EXPECT_EQ(outcome.Code, LinkJob::Upload);
    EXPECT_EQ(outcome.JobResult(), 0);
    EXPECT_EQ(link_->State().JobCode, LinkJob::None);
}

TEST_F(HandOverTest, RequestsWhileBusyOrWithoutWorker) {
    CZUTchan idle;
    EXPECT_EQ(idle.RequestReadHead(), PostResult::NoWorker);
    EXPECT_EQ(idle.RequestLoadByte(0x20).Result, WaitResult::NoWorker);
    Connect(UnitIdentity::Atmega328());
    WriteHexFile(File("fw.hex"), Pattern(unit_->ApplicationSize(), 3));
    ASSERT_EQ(link_->RequestUpload(ReadFirmware(File("fw.hex"))), PostResult::Posted);
    EXPECT_EQ(link_->RequestStoreByte(0x20, 1), WaitResult::Busy);
    EXPECT_EQ(link_->RequestEeDownload(0, 0x8001), PostResult::BadArguments);
}

TEST_F(HandOverTest, ByteJobsAndBlockWrites) {
    Connect(UnitIdentity::Atmega328());
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0);
    EXPECT_EQ(link_->RequestStoreByte(0x0100, 0xA7), WaitResult::Succeeded)
        << link_->State().JobResultNumber() << " " << link_->State().ErrorDetail << " connected "
        << link_->State().Connected;
    const LoadedByte loaded = link_->RequestLoadByte(0x0100);
    EXPECT_EQ(loaded.Result, WaitResult::Succeeded)
        << link_->State().JobResultNumber() << " " << link_->State().ErrorDetail << " connected "
        << link_->State().Connected;
    EXPECT_EQ(loaded.Value, 0xA7);
    EXPECT_EQ(unit_->ReadDataMemory(0x0100), 0xA7);

    // A block in the information block: calibration byte and its check byte.
    const std::uint32_t s = unit_->ApplicationSize();
    const Bytes calibration{0x5C, 0x00, 0xA3};
    EXPECT_EQ(link_->RequestWriteBlock(static_cast<int>(s + 27), calibration),
              WaitResult::Succeeded)
        << link_->State().JobResultNumber() << " " << link_->State().ErrorDetail;
    const Bytes info = unit_->FirmwareInfo();
    EXPECT_EQ(Bytes(info.begin() + 27, info.begin() + 30), calibration);
    // Cut at the end of the block; beyond it nothing is written.
    const Bytes flashBefore = unit_->ReadFlash(s, 256);
    EXPECT_EQ(link_->RequestWriteBlock(static_cast<int>(s + 46), Bytes{1, 2, 3, 4}),
              WaitResult::Succeeded);
    const Bytes flashAfter = unit_->ReadFlash(s, 256);
    EXPECT_EQ(flashAfter[46], 1);
    EXPECT_EQ(flashAfter[47], 2);
    EXPECT_EQ(Bytes(flashAfter.begin() + 48, flashAfter.end()),
              Bytes(flashBefore.begin() + 48, flashBefore.end()));
    unit_->ClearCommandLog();
    EXPECT_EQ(link_->RequestWriteBlock(static_cast<int>(s + 48), Bytes{9}), WaitResult::Succeeded);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x68), 0);
}

TEST_F(HandOverTest, ProgressDuringAnUpload) {
    UnitOptions options;
    options.identity = UnitIdentity::Atmega328();
    options.pageProgramTime = 3ms;
    Connect(options);
    WriteHexFile(File("fw.hex"), Pattern(unit_->ApplicationSize(), 3));
    EXPECT_EQ(link_->GetProgress().State, ProgressState::NoJob);
    ASSERT_EQ(link_->RequestUpload(ReadFirmware(File("fw.hex"))), PostResult::Posted);
    int lastOverall = 0;
    bool sawStep = false;
    while (link_->State().JobPending) {
        if (const JobProgress progress = link_->GetProgress();
            progress.State == ProgressState::Running) {
            const int overall = progress.Value.Overall;
            const int step = progress.Value.Step;
            EXPECT_LE(overall, 1000);
            EXPECT_LE(step, 1000);
            sawStep = sawStep || (step > 0 && step < 1000);
            lastOverall = overall;
        }
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(link_->State().JobResultNumber(), 0);
    EXPECT_TRUE(sawStep);
    EXPECT_GT(lastOverall, 500);
}

} // namespace
} // namespace tarnwick::jobs_test
