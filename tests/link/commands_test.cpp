#include "link/job_phases.h"
#include "link/job_texts.h"
#include "link/jobs/load_byte_job.h"
#include "link/jobs/store_byte_job.h"
#include "link/jobs/upload_job.h"
#include "link/jobs/write_block_job.h"
#include "tests/link/link_fixture.h"
#include "tests/link/page_unit.h"

#include <gmock/gmock.h>

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAreArray;
using Fault = PageUnit::Fault;

// Four pages of 64 bytes make 256 bytes of flash; page 2, for example, starts at address 128.
constexpr std::size_t kPage = 64;
constexpr std::size_t kPages = 4;

class CommandsTest : public RawPortTest {
protected:
    void SetUp() override {
        RawPortTest::SetUp();
        port_.SetScrambleKey(kKey);
        head_.MemoryTop = 0x7F00;
        unit_ = std::make_unique<PageUnit>(pty_, kPage, kPages, kKey, kAnswerTimeoutMs + 150);
        // Old contents: page p holds bytes 0x10 * (p + 1) + offset.
        for (std::size_t p = 0; p < kPages; ++p) {
            Bytes old(kPage);
            for (std::size_t i = 0; i < kPage; ++i) {
                old[i] = static_cast<std::uint8_t>(0x10 * (p + 1) + i);
            }
            unit_->Fill(p * kPage, old);
        }
    }
    void TearDown() override {
        unit_.reset();
        RawPortTest::TearDown();
    }

    // Fails the first frame with the given code in the given way; everything else is clean.
    void FailFirst(std::uint8_t code, Fault fault) {
        // The callback outlives this call, so the flag lives on the heap. The lambda captures the
        // pointer by value, and copies of it still share the one flag.
        auto done = std::make_shared<bool>(false);
        unit_->SetFaults([=](const Incoming& in, int) {
            if (!in.Raw() && in.Code() == code && !*done) {
                *done = true;
                return fault;
            }
            return Fault::None;
        });
    }

    std::unique_ptr<PageUnit> unit_;
};

TEST_F(CommandsTest, WriteBlockOnACleanLineSendsTheDesignedFrames) {
    const Bytes block{0xA1, 0xA2, 0xA3};
    ASSERT_EQ(commands_.WriteBlock(kPage + 10, block), ExchangeResult::Answered)
        << port_.TraceText();
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x04, 0x10, 0x04, 0x68}));
    auto seen = unit_->Seen();
    EXPECT_THAT(seen[0].Wire, ElementsAreArray(seen[2].Wire)); // the same address twice
    EXPECT_THAT(seen[0].Data(), ElementsAreArray(Bytes{kPage + 10, 0x00}));
    EXPECT_THAT(Unscramble(seen[3].Data(), kKey), ElementsAreArray(block));
}

TEST_F(CommandsTest, ALostBlockAcknowledgeNeverProgramsANeighboursBytes) {
    // The 0x68 is carried out (the page is programmed and the unit's address moves on
    // to the next page) but its acknowledge never reaches the tool, or arrives wrong.
    for (Fault fault : {Fault::DropAnswer, Fault::CorruptAnswer, Fault::LateAnswer}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Bytes before = unit_->Flash();
        FailFirst(0x68, fault);
        const Bytes block{0xB1, 0xB2, 0xB3, 0xB4};
        const std::size_t address = kPage + 60; // the last bytes of page 1
        EXPECT_EQ(commands_.WriteBlock(address, block), ExchangeResult::Answered)
            << port_.TraceText();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(kAnswerTimeoutMs + 250)); // let a late answer land
        pty_.Drain(20);

        Bytes expected = before;
        std::copy(block.begin(), block.end(), expected.begin() + address);
        EXPECT_THAT(unit_->Flash(), ElementsAreArray(expected));
    }
}

TEST_F(CommandsTest, WriteBlockRetriesStartFromTheBlocksAddress) {
    FailFirst(0x68, Fault::DropAnswer);
    ASSERT_EQ(commands_.WriteBlock(10, Bytes{1}), ExchangeResult::Answered);
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(),
                ElementsAreArray(Bytes{0x04, 0x10, 0x04, 0x68, 0x04, 0x10, 0x04, 0x68}));
}

TEST_F(CommandsTest, WritePageSkipsTheAddressOnlyAfterThePreviousPage) {
    Bytes page(kPage, 0x77);
    ASSERT_EQ(commands_.WritePage(0, -1, page), ExchangeResult::Answered);
    ASSERT_EQ(commands_.WritePage(kPage, kPage, page), ExchangeResult::Answered);
    ASSERT_EQ(commands_.WritePage(3 * kPage, 2 * kPage, page), ExchangeResult::Answered);
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x04, 0x68, 0x68, 0x04, 0x68}));
    Bytes flash = unit_->Flash();
    EXPECT_THAT(Bytes(flash.begin(), flash.begin() + 2 * kPage),
                ElementsAreArray(Bytes(2 * kPage, 0x77)));
    EXPECT_EQ(flash[2 * kPage], 0x30); // page 2 untouched
    EXPECT_EQ(flash[3 * kPage], 0x77);
}

TEST_F(CommandsTest, WritePageRetrySetsTheAddressAgain) {
    for (Fault fault : {Fault::DropAnswer, Fault::Nack, Fault::LateAnswer}) {
        SCOPED_TRACE(static_cast<int>(fault));
        FailFirst(0x68, fault);
        Bytes page(kPage, static_cast<std::uint8_t>(0x40 + static_cast<int>(fault)));
        // Consecutive page: the first attempt relies on the address the last page left.
        ASSERT_EQ(commands_.WritePage(0, -1, Bytes(kPage, 0x01)), ExchangeResult::Answered);
        ASSERT_EQ(commands_.WritePage(kPage, kPage, page), ExchangeResult::Answered)
            << port_.TraceText();
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerTimeoutMs + 250));
        pty_.Drain(20);
        Bytes flash = unit_->Flash();
        EXPECT_THAT(Bytes(flash.begin() + kPage, flash.begin() + 2 * kPage),
                    ElementsAreArray(page));
        EXPECT_EQ(flash[2 * kPage], 0x30); // the next page keeps its old contents
    }
}

TEST_F(CommandsTest, FirstPageOfADsPicUnitTakesSixCommands) {
    head_.Family = ProcessorFamily::DsPic;
    Bytes page(kPage, 0xFF);
    ASSERT_EQ(commands_.WritePage(0, -1, page), ExchangeResult::Answered);
    ASSERT_EQ(commands_.WritePage(kPage, kPage, page),
              ExchangeResult::Answered); // later pages as usual
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x04, 0x10, 0x04, 0x08, 0x04, 0x60, 0x68}));
    auto seen = unit_->Seen();
    EXPECT_THAT(seen[2].Data(), ElementsAreArray(Bytes{8, 0}));
    EXPECT_THAT(Unscramble(seen[3].Data(), kKey), ElementsAreArray(Bytes(kPage - 8, 0xFF)));
    EXPECT_THAT(seen[5].Data(), ElementsAreArray(page)); // 0x60 travels unscrambled
}

TEST_F(CommandsTest, ReadsRetryFromTheirAddress) {
    FailFirst(0x19, Fault::CorruptAnswer);
    ASSERT_EQ(commands_.ReadBlock(kPage, 8), ExchangeResult::Answered);
    EXPECT_THAT(Bytes(port_.RxData().begin(), port_.RxData().begin() + 8),
                ElementsAreArray(Bytes{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
    FailFirst(0x1B, Fault::DropAnswer);
    ASSERT_EQ(commands_.ReadPageCrc(kPage), ExchangeResult::Answered);
    EXPECT_THAT(Bytes(port_.RxData().begin(), port_.RxData().begin() + 6),
                ElementsAreArray(Bytes{1, 2, 3, 4, 5, 6}));
    unit_->Stop();
    // The lost answer had taken the unit's sequence index one ahead: the next message
    // fails with an index error (resynchronising), so each read takes three attempts,
    // every one of them from its own address.
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x04, 0x19, 0x04, 0x19, 0x04, 0x19, 0x04,
                                                       0x1B, 0x04, 0x1B, 0x04, 0x1B}));
}

// The block write job on its own: a block across a page border goes page by page, one
// beyond the image and its information block sends nothing after the opening command, and
// an opening command the unit refuses ends the job with that exchange's result beside it.
TEST_F(CommandsTest, TheBlockWriteJobWritesPageByPageAndKeepsAFailedOpeningsResult) {
    head_.PageSize = kPage;
    linked_.Image.Resize(kPage * (kPages - 1));
    const Bytes block{0xC1, 0xC2, 0xC3, 0xC4};
    Bytes expected = unit_->Flash();
    std::copy(block.begin(), block.end(), expected.begin() + kPage - 2);
    WriteBlockJob across(kPage - 2, block);
    const StepVerdict written = RunStep(across, JobPhaseHeadDone);
    EXPECT_EQ(written.What, StepVerdict::Kind::Ended);
    EXPECT_EQ(written.End, JobEnd::Succeeded) << port_.TraceText();
    EXPECT_THAT(unit_->Flash(), ElementsAreArray(expected));

    WriteBlockJob beyond(kPage * kPages, block);
    EXPECT_EQ(RunStep(beyond, JobPhaseHeadDone).End, JobEnd::Succeeded);

    FailFirst(0x0A, Fault::Nack);
    WriteBlockJob refused(0, block);
    const StepVerdict notOpened = RunStep(refused, JobPhaseHeadDone);
    EXPECT_EQ(notOpened.End, JobEnd::BlockNotOpened);
    EXPECT_EQ(notOpened.Exchange, ExchangeResult::Refused);
    EXPECT_EQ(JobResultNumber(notOpened.End, ExchangeNumber(notOpened.Exchange)),
              ExchangeNumber(ExchangeResult::Refused));
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x0A, 0x04, 0x10, 0x04, 0x68, 0x04, 0x10,
                                                       0x04, 0x68, 0x0A, 0x0A}));
}

// A page write the unit keeps refusing fails the block write as a block write, whatever the
// exchange was: the record shows 1, not the refused exchange's number.
TEST_F(CommandsTest, ARefusedPageWriteFailsTheBlockWriteWithItsOwnResult) {
    head_.PageSize = kPage;
    linked_.Image.Resize(kPage * (kPages - 1));
    unit_->SetFaults([](const Incoming& in, int) {
        return !in.Raw() && in.Code() == 0x68 ? Fault::Nack : Fault::None;
    });
    WriteBlockJob refused(kPage, Bytes{0xC1, 0xC2});
    const StepVerdict failed = RunStep(refused, JobPhaseHeadDone);
    EXPECT_EQ(failed.What, StepVerdict::Kind::Ended);
    EXPECT_EQ(failed.End, JobEnd::BlockFailed);
    EXPECT_EQ(failed.Exchange, ExchangeResult::Answered);
    EXPECT_EQ(JobResultNumber(failed.End, ExchangeNumber(failed.Exchange)), 1);
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x0A, 0x04, 0x10, 0x04, 0x68, 0x04, 0x10,
                                                       0x04, 0x68, 0x04, 0x10, 0x04, 0x68}));
}

// The verify step on its own (read-back, command set 0): a unit whose pages match passes, a
// page that differs sends the upload back to be written again and fails the job the second
// time, and a read the unit refuses is a failed step to be tried again, not a difference.
TEST_F(CommandsTest, TheVerifyStepTellsADifferentPageFromAFailedRead) {
    head_.PageSize = kPage;
    head_.CommandSet = 0;
    linked_.Image.Resize(kPage * kPages);
    const Bytes flash = unit_->Flash();
    std::copy_n(flash.begin(), kPage * kPages, linked_.Image.Bytes.begin());
    UploadJob upload{FirmwareFile{}};
    const int verify = static_cast<int>(UploadPhase::Verify);

    EXPECT_EQ(RunStep(upload, verify).What, StepVerdict::Kind::Passed) << port_.TraceText();

    linked_.Image.Bytes[kPage + 5] ^= 0xFF;
    const StepVerdict first = RunStep(upload, verify);
    EXPECT_EQ(first.What, StepVerdict::Kind::GoTo);
    EXPECT_EQ(first.Next, Before(UploadPhase::Program));
    const StepVerdict second = RunStep(upload, verify);
    EXPECT_EQ(second.What, StepVerdict::Kind::Ended);
    EXPECT_EQ(second.End, JobEnd::StepFailed);
    EXPECT_EQ(second.Text, ErrorVerifyMismatch);

    unit_->SetFaults([](const Incoming& in, int) {
        return !in.Raw() && in.Code() == 0x19 ? Fault::Nack : Fault::None;
    });
    const StepVerdict refused = RunStep(upload, verify);
    EXPECT_EQ(refused.What, StepVerdict::Kind::Failed);
    EXPECT_EQ(refused.Text, ErrorVerifying);
}

TEST_F(CommandsTest, ByteOperationsReportWhichStepFailed) {
    ASSERT_EQ(commands_.StoreByte(0x0020, 0x5C), JobEnd::Succeeded);
    std::uint8_t value = 0;
    ASSERT_EQ(commands_.LoadByte(0x0020, value), JobEnd::Succeeded);
    EXPECT_EQ(value, 0x5C);

    StoreByteJob store(0x0021, 0x1A7); // only the low byte is stored
    EXPECT_EQ(RunStep(store, JobPhaseHeadDone).End, JobEnd::Succeeded);
    monitored_.Value = 0;
    LoadByteJob load(0x0021);
    EXPECT_EQ(RunStep(load, JobPhaseHeadDone).End, JobEnd::Succeeded);
    EXPECT_EQ(load.Value(), 0xA7);
    EXPECT_EQ(monitored_.Value, 0xA7);

    // An address the unit refuses, and no load command is sent.
    unit_->SetFaults([](const Incoming&, int) { return Fault::None; });
    const std::size_t before = unit_->Codes().size();
    EXPECT_EQ(commands_.LoadByte(0x7000, value), JobEnd::AddressRefused);
    EXPECT_EQ(commands_.StoreByte(0x7000, 1), JobEnd::AddressRefused);
    auto codes = unit_->Codes();
    EXPECT_THAT(Bytes(codes.begin() + static_cast<long>(before), codes.end()),
                ElementsAreArray(Bytes(6, 0x04)));

    FailFirst(0x0D, Fault::Nack);
    EXPECT_EQ(commands_.LoadByte(0x0020, value), JobEnd::ByteFailed);
    FailFirst(0x0C, Fault::DropAnswer);
    EXPECT_EQ(commands_.StoreByte(0x0020, 1), JobEnd::ByteFailed);
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(),
                ElementsAreArray(Bytes{0x04, 0x0C, 0x04, 0x0D, 0x04, 0x0C, 0x04, 0x03, 0x0D, 0x04,
                                       0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0D, 0x04, 0x0C}));
}

TEST_F(CommandsTest, SetAddressTriesThreeTimes) {
    unit_->SetFaults([](const Incoming&, int) { return Fault::Nack; });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(commands_.SetAddress(0x10, 0), ExchangeResult::Refused);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 30));
    unit_->Stop();
    EXPECT_THAT(unit_->Codes(), ElementsAreArray(Bytes{0x04, 0x04, 0x04}));
}

} // namespace
} // namespace tarnwick::testing
