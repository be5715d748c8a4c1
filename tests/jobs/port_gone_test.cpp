// A unit's device that goes away (an adapter pulled, a pseudo-terminal closed) in each state
// of the link: the link stops at the exchange that found it gone, ends the job with its
// texts, drops the connection, says the port is gone and then rests until it is stopped.

#include "link/job_texts.h"
#include "tests/support/wait_for.h"
#include "unit_link.h"

#include <thread>

namespace tarnwick::jobs_test {
namespace {

using Fault = SimulatedUnit::Fault;
using FaultKind = SimulatedUnit::FaultKind;

// The unit closes its side of the line when the occurrence-th frame of code arrives, before
// it answers: that frame's exchange is the one that finds the device gone.
Fault VanishAt(int code, int occurrence = 1) {
    Fault fault;
    fault.kind = FaultKind::Disappear;
    fault.code = code;
    fault.occurrence = occurrence;
    fault.byteIndex = 0;
    return fault;
}

// What the link sent and heard, in order: true for what it sent.
class LineRecord {
public:
    FrameTraceSink Sink() {
        return [this](const FrameTraceEvent& event) {
            const std::lock_guard<std::mutex> lock(lock_);
            sent_.push_back(event.Dir == FrameTraceEvent::Direction::ToUnit);
        };
    }
    // Frames and bytes sent since the unit last answered; the unit is gone from the first of
    // them on.
    int SentSinceLastAnswer() const {
        const std::lock_guard<std::mutex> lock(lock_);
        int count = 0;
        for (auto it = sent_.rbegin(); it != sent_.rend() && *it; ++it) {
            ++count;
        }
        return count;
    }

private:
    mutable std::mutex lock_;
    std::vector<bool> sent_;
};

class PortGoneTest : public UnitLinkTest {
protected:
    bool PortGone() {
        return test::WaitFor([&] { return link_->State().PortGone; }, 30000);
    }

    // After the port has gone, the link is done with it: a job posted now ends at once as on
    // a lost connection, without a word of its own, and the link lets the port go cleanly.
    void ExpectTheLinkDoneWithThePort() {
        const LinkState state = link_->State();
        EXPECT_TRUE(state.PortGone);
        EXPECT_FALSE(state.Connected);
        EXPECT_EQ(link_->Head().HwTableStatus, -1);
        EXPECT_EQ(RunJob([&] { return link_->RequestReadHead(); }, 30s), -1);
        EXPECT_EQ(link_->State().ErrorText, "");
        EXPECT_EQ(link_->State().ErrorDetail, "");
        EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
        EXPECT_TRUE(link_->State().PortGone); // still gone until the port is closed
        EXPECT_EQ(link_->ClosePort(), StopResult::Stopped);
        EXPECT_FALSE(link_->State().PortGone);
    }

    LineRecord line_;
};

TEST_F(PortGoneTest, WhileIdleTheKeepAliveThatFindsItGoneIsTheLastExchange) {
    Connect(UnitIdentity::Atmega128());
    link_->SetFrameTrace(line_.Sink());
    unit_->InjectFault(VanishAt(0xBF)); // the next keep-alive ping
    ASSERT_TRUE(PortGone());
    EXPECT_EQ(unit_->FaultsFired(), 1);
    // The ping went unanswered; neither its second try nor the idle cycle's byte read went
    // out after it.
    EXPECT_EQ(line_.SentSinceLastAnswer(), 1);
    ExpectTheLinkDoneWithThePort();
}

TEST_F(PortGoneTest, DuringAnUploadTheStepFailsAtOnceWithItsText) {
    Connect(UnitIdentity::Atmega328());
    WriteHexFile(File("fw.hex"), Pattern(unit_->ApplicationSize(), 5));
    link_->SetFrameTrace(line_.Sink());
    // 0x68 frames: the boot sign, then the pages; the device goes at the second page.
    unit_->InjectFault(VanishAt(0x68, 3));
    const PostResult posted = link_->RequestUpload(ReadFirmware(File("fw.hex")));
    ASSERT_EQ(posted, PostResult::Posted);
    ASSERT_TRUE(link_->WaitForJobEnd(60s));
    const LinkState state = link_->State();
    // Whoever sees the job end sees the port gone too.
    EXPECT_TRUE(state.PortGone);
    EXPECT_EQ(state.JobResultNumber(), 2);
    EXPECT_EQ(state.ErrorText, ErrorUploading);
    EXPECT_TRUE(state.ErrorDetail.starts_with('<')) << state.ErrorDetail; // the exchange's note
    EXPECT_EQ(state.StepRetries, 1); // the step was not tried again
    EXPECT_EQ(line_.SentSinceLastAnswer(), 1);
    EXPECT_EQ(Phases().back(), PhaseUploading);
    ExpectTheLinkDoneWithThePort();
}

TEST_F(PortGoneTest, DuringTheSpeedChangeTheHeadReadFailsAtOnceWithItsText) {
    UnitOptions options;
    options.identity = UnitIdentity::Atmega8();
    options.identity.bootloaderVersion = 0x1A; // advanced command set with the high-speed bit
    Connect(options);
    link_->SetFrameTrace(line_.Sink());
    unit_->InjectFault(VanishAt(0x02));
    ASSERT_EQ(link_->RequestReadHead(), PostResult::Posted);
    ASSERT_TRUE(link_->WaitForJobEnd(60s));
    const LinkState state = link_->State();
    EXPECT_TRUE(state.PortGone);
    EXPECT_EQ(unit_->FaultsFired(), 1);
    EXPECT_EQ(state.JobResultNumber(), 1);
    // Not the text of a unit silent at the new rate: no ping looked for it at either rate.
    EXPECT_EQ(state.ErrorText, ErrorReadHead);
    EXPECT_TRUE(state.ErrorDetail.starts_with('<')) << state.ErrorDetail; // the exchange's note
    EXPECT_EQ(line_.SentSinceLastAnswer(), 1);
    ExpectTheLinkDoneWithThePort();
}

TEST_F(PortGoneTest, WhileWaitingForAUnitThePendingJobEndsAndTheWorkerRests) {
    unit_ = std::make_unique<SimulatedUnit>(UnitOptions{});
    ASSERT_EQ(unit_->Start(), ""); // switched off: the link polls a silent line
    link_ = std::make_unique<CZUTchan>();
    ASSERT_FALSE(link_->OpenPort(unit_->DevicePath())) << link_->State().ErrorText;
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    ASSERT_EQ(link_->RequestReadHead(), PostResult::Posted); // waits for a unit
    unit_->Stop();
    ASSERT_TRUE(link_->WaitForJobEnd(30s));
    ASSERT_TRUE(PortGone());
    EXPECT_EQ(link_->State().JobResultNumber(), -1);
    EXPECT_EQ(link_->State().ErrorText, "");
    // No more system calls on the dead descriptor: not over a while, nor for a job posted
    // meanwhile.
    SerialPort& port = *LinkTestAccess(*link_).Port().Serial();
    const std::uint64_t calls = port.SystemCalls();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(RunJob([&] { return link_->RequestReadHead(); }, 30s), -1);
    EXPECT_EQ(port.SystemCalls(), calls);
    ExpectTheLinkDoneWithThePort();
}

} // namespace
} // namespace tarnwick::jobs_test
