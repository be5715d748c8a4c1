#include "link/link_test_access.h"
#include "link/link_worker.h"
#include "link/port_exchange.h"
#include "platform/linux/serial_termios2.h"
#include "tests/link/link_fixture.h"
#include "tests/link/page_unit.h"
#include "tests/support/wait_for.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fcntl.h>

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

using test::kGenerousWaitMs;
using test::WaitFor;

std::size_t CountOf(const Bytes& codes, std::uint8_t code) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

// The worker's look for the unit, run alone over a port from the test's thread.
class TryConnectTest : public RawPortTest {
protected:
    LinkWorker worker_{port_, settings_};
};

TEST_F(TryConnectTest, StrayBytesAreIgnoredAndNotCountedAsPolls) {
    pty_.Send({0x55, 0x00, 0xFE, 0xBF});
    for (int i = 0; i < 4; ++i) {
        worker_.TryConnect();
    }
    EXPECT_EQ(worker_.PollCount(), 0);
    EXPECT_EQ(worker_.State().Connected, 0);
    EXPECT_TRUE(pty_.Drain(20).empty()); // nothing answered
    worker_.TryConnect();
    EXPECT_EQ(worker_.PollCount(), 1);
}

TEST_F(TryConnectTest, AnnouncementIsAnsweredAndTheConnectionOpens) {
    pty_.Send({0xEF, AckByte(1, true)});
    worker_.TryConnect();
    EXPECT_EQ(worker_.State().Connected, 1);
    EXPECT_EQ(port_.CurrentTimeout(), 600);
    EXPECT_THAT(pty_.Receive(6, 100), ElementsAreArray(Bytes{0xBF, 0x00, 0x01, 0x00, 0xB3, 0x1B}));
}

TEST_F(TryConnectTest, AnnouncementAfterAnEarlierSequenceIsNotTaken) {
    // A unit powered on again starts its indices at 1 while the link still counts on.
    port_.Exchange().SetCount(6);
    pty_.Send({0xEF, AckByte(1, true)});
    worker_.TryConnect();
    EXPECT_EQ(worker_.State().Connected, 0);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 7);
}

// A unit that answers inside the write that reaches it, so that its answers never miss
// the 4 ms read timeout of the connect polls however busy the machine is.
class InstantUnit final : public SerialTransport {
public:
    explicit InstantUnit(std::function<Bytes(const Bytes&)> answer) : answer_(std::move(answer)) {}

    std::size_t Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        std::lock_guard guard(lock_);
        if (input_.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return 0;
        }
        std::size_t count = std::min(buffer.size(), input_.size());
        std::copy_n(input_.begin(), count, buffer.begin());
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(count));
        return count;
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, int) override {
        std::lock_guard guard(lock_);
        Bytes wire(bytes.begin(), bytes.end());
        written_.push_back(wire);
        Bytes answer = answer_(wire);
        input_.insert(input_.end(), answer.begin(), answer.end());
        return bytes.size();
    }
    bool Drain() override { return true; }
    bool SetRate(int) override { return true; }
    int Rate() override { return 0; }
    bool KeepLine() override { return true; }
    bool RestoreLine() override { return true; }
    bool CanRunRate(int) override { return true; }
    void DiscardInput() override {}
    void SetCancelled(bool) override {}
    bool Vanished() const override { return false; }
    std::uint64_t SystemCalls() const override { return 0; }

    std::vector<Bytes> Written() const {
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    mutable std::mutex lock_;
    // Gets the bytes of one write and returns what the unit sends back; empty means silence.
    std::function<Bytes(const Bytes&)> answer_;
    Bytes input_;
    std::vector<Bytes> written_;
};

TEST(TryConnect, PollPathPingsAtThe200thEmptyPollThenEvery100th) {
    bool answering = false;
    UnitSequence sequence;
    auto unit = std::make_unique<InstantUnit>(
        [&](const Bytes&) { return answering ? Bytes{AckByte(sequence.Next(), true)} : Bytes{}; });
    InstantUnit& line = *unit;
    PortExchange port;
    ASSERT_FALSE(port.Attach(std::move(unit), "instant"));
    const LinkSettings settings;
    LinkWorker worker(port, settings);
    auto pollUntil = [&](int count) {
        while (worker.PollCount() < count - 1) {
            worker.TryConnect();
        }
    };
    pollUntil(200);
    EXPECT_TRUE(line.Written().empty());
    worker.TryConnect(); // poll 200: a ping, twice, unanswered
    EXPECT_EQ(worker.PollCount(), 200);
    EXPECT_EQ(line.Written(), (std::vector<Bytes>{{0xBF}, {0xBF}}));
    EXPECT_EQ(worker.State().Connected, 0);

    pollUntil(300);
    EXPECT_EQ(line.Written().size(), 2U);
    answering = true;
    worker.TryConnect(); // poll 300: the ping is answered, then command 0x00
    EXPECT_EQ(worker.PollCount(), 300);
    EXPECT_EQ(worker.State().Connected, 1);
    EXPECT_EQ(port.CurrentTimeout(), 600);
    EXPECT_EQ(line.Written(),
              (std::vector<Bytes>{{0xBF}, {0xBF}, {0xBF}, {0x00, 0x01, 0x00, 0xB3, 0x1B}}));
}

class WorkerTest : public RawLinkTest {
protected:
    void SetUp() override {
        RawLinkTest::SetUp();
        unit_ = std::make_unique<PageUnit>(pty_, 64, 4, kKey);
        LinkTestAccess(Link()).SetScrambleKey(kKey);
    }
    void TearDown() override {
        link_.reset();
        unit_.reset();
        RawLinkTest::TearDown();
    }
    bool Connects() {
        return WaitFor([&] { return Link().State().Connected == 1; }, kGenerousWaitMs);
    }

    std::unique_ptr<PageUnit> unit_;
};

TEST_F(WorkerTest, StartAndStopWithoutAWorker) {
    EXPECT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_TRUE(pty_.Drain(30).empty()); // no leave command without a worker
    CZUTchan portless;
    EXPECT_EQ(portless.StartWorker(), StartResult::NoPort);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    const int active = LinkTestAccess(Link()).Port().Serial()->ReadTimeoutMs();
    EXPECT_EQ(Link().StartWorker(), StartResult::AlreadyRunning);
    EXPECT_EQ(LinkTestAccess(Link()).Port().Serial()->ReadTimeoutMs(), active);
    EXPECT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_FALSE(Link().WorkerRunning());
}

TEST_F(WorkerTest, FindsAnAnnouncingUnitKeepsItAndLeavesIt) {
    unit_->StartAnnouncing(pty_);
    LinkTestAccess(Link()).Worker().Monitored().Address = 0x20;
    LinkTestAccess(Link()).Worker().Monitored().Value = 0;
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    // Kept: two idle cycles go by with the connection standing.
    ASSERT_TRUE(WaitFor(
        [&] {
            const Bytes codes = unit_->Codes();
            const auto connect = std::find(codes.rbegin(), codes.rend(), 0x00);
            return CountOf(Bytes(codes.rbegin(), connect), 0x0D) >= 2;
        },
        kGenerousWaitMs));
    EXPECT_EQ(Link().State().Connected, 1);
    EXPECT_EQ(Link().State().PhaseText, "Connecting ZUT");
    ASSERT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_EQ(unit_->Leaves(), 1);
    EXPECT_EQ(LinkTestAccess(Link()).Port().Exchange().SeqCounter(), 0);
    EXPECT_EQ(Link().State().Connected, 0);

    // The announcement is answered with 0xBF and the connect command 0x00. A machine too
    // busy for the 4 ms connect reads misses that answer and finds the unit, no longer
    // announcing, by the ping of the polls. After the last connect command come the idle
    // cycles: a ping, then the monitored byte's address, 0x03 and its load 0x0D (a request
    // whose answer came late is tried again); the leave command 0x0F ends it all.
    Bytes codes = unit_->Codes();
    ASSERT_GE(codes.size(), 7U);
    ASSERT_THAT(Bytes(codes.begin(), codes.begin() + 2), ElementsAreArray(Bytes{0xBF, 0x00}));
    const auto connect = std::find(codes.rbegin(), codes.rend(), 0x00).base() - 1;
    EXPECT_EQ(*(connect - 1), 0xBF);
    ASSERT_GE(codes.end() - connect, 3);
    EXPECT_EQ(*(connect + 1), 0xBF);
    const auto address = std::find_if(connect + 1, codes.end(), [](auto c) { return c != 0xBF; });
    ASSERT_NE(address, codes.end());
    EXPECT_EQ(*address, 0x04);
    const auto load = std::find(address, codes.end(), 0x0D);
    ASSERT_NE(load, codes.end());
    EXPECT_EQ(*(load - 1), 0x03);
    EXPECT_EQ(codes.back(), 0x0F);
}

TEST_F(WorkerTest, TwoCyclesPutBackTheTimeoutsAndLineSettingsFoundAtStart) {
    unit_->StartAnnouncing(pty_);
    const int before = 9;
    LinkTestAccess(Link()).Port().Serial()->SetReadTimeout(before);
    // The port keeps its record to itself: the other side of the pseudo-terminal shares it.
    LineSettings lineBefore;
    ASSERT_TRUE(ReadLineSettings(pty_.Master(), lineBefore));

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Link().StartWorker(), StartResult::Started);
        ASSERT_TRUE(Connects());
        EXPECT_EQ(LinkTestAccess(Link()).Port().Serial()->ReadTimeoutMs(), 600);
        // Someone changes the line while the worker runs (a second descriptor of the
        // same device; only possible for root, as TIOCEXCL keeps others out).
        int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other >= 0) {
            EXPECT_TRUE(WriteRawLine(other, 250000));
            ::close(other);
        }
        ASSERT_EQ(Link().StopWorker(), StopResult::Stopped);
        EXPECT_EQ(LinkTestAccess(Link()).Port().Serial()->ReadTimeoutMs(), before);
        EXPECT_EQ(LinkTestAccess(Link()).Port().CurrentTimeout(), -1);
        LineSettings lineAfter;
        ASSERT_TRUE(ReadLineSettings(pty_.Master(), lineAfter));
        EXPECT_EQ(lineAfter, lineBefore);
    }
    EXPECT_EQ(unit_->Leaves(), 2);
}

TEST_F(WorkerTest, AWaitForTheConnectionEndsWhenTheUnitAnswersOrAtItsLimit) {
    unit_->SetSilent(true);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    EXPECT_FALSE(Link().WaitForConnection(std::chrono::milliseconds(50)));
    unit_->SetSilent(false);
    unit_->StartAnnouncing(pty_);
    ASSERT_TRUE(Link().WaitForConnection(std::chrono::milliseconds(kGenerousWaitMs)));
    EXPECT_TRUE(Link().State().Connected);
    // Seen connected, the link has its connected timeout in force.
    EXPECT_EQ(LinkTestAccess(Link()).Port().CurrentTimeout(), kConnectedTimeoutMs);
    ASSERT_EQ(Link().StopWorker(), StopResult::Stopped);
}

TEST_F(WorkerTest, SettingsChangeOnlyWhileNoWorkerRuns) {
    LinkSettings settings = Link().Settings();
    settings.SpeedCode = 3;
    settings.SkipVerify = true;
    ASSERT_TRUE(Link().Configure(settings));
    EXPECT_EQ(Link().Settings().SpeedCode, 3);
    EXPECT_TRUE(Link().Settings().SkipVerify);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    settings.SkipVerify = false;
    EXPECT_FALSE(Link().Configure(settings));
    EXPECT_TRUE(Link().Settings().SkipVerify);
    ASSERT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_TRUE(Link().Configure(settings));
    EXPECT_FALSE(Link().Settings().SkipVerify);
}

TEST_F(WorkerTest, StoppingCutsOffAPendingJob) {
    unit_->SetSilent(true); // the job waits for a unit that never comes
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    ASSERT_EQ(Link().RequestUpload(FirmwareFile{}), PostResult::Posted);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_EQ(Link().State().JobPending, false);
    EXPECT_EQ(Link().State().JobResultNumber(), -1);
    EXPECT_EQ(Link().State().JobCode, LinkJob::None);
    EXPECT_EQ(Link().State().ErrorDetail, "Running process broken");
    EXPECT_EQ(Link().State().ErrorText, "");
    unit_->Stop();
    EXPECT_EQ(unit_->Codes().back(), 0x0F); // the leave command is sent all the same
}

TEST_F(WorkerTest, LosingTheUnitDropsTheConnectionAndStopStaysWithinItsDeadline) {
    unit_->StartAnnouncing(pty_);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    LinkTestAccess(Link()).Worker().Unit().Head.HwTableStatus = 0; // as after a head read
    unit_->SetSilent(true);
    // The idle cycle (three tries of the address for the monitored byte, a ping and its
    // retry of two 600 ms waits each) runs out; then the state falls back to "not connected".
    EXPECT_TRUE(WaitFor([&] { return !Link().State().Connected; }, kGenerousWaitMs));
    EXPECT_EQ(Link().Head().HwTableStatus, -1);
    // The worker now waits out retries of 600 ms reads; stopping must not wait for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    EXPECT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CZUTchan::kStopDeadlineMs + 700));
    EXPECT_EQ(Link().State().ErrorText, "");
}

TEST_F(WorkerTest, StopDuringExchangesReturnsWellBeforeTheRetriesWouldEnd) {
    unit_->StartAnnouncing(pty_);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    unit_->SetSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // inside a 600 ms wait
    EXPECT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_FALSE(Link().WorkerRunning());
}

TEST_F(WorkerTest, PortVanishingWhileConnectedLeavesAWorkerThatStops) {
    unit_->StartAnnouncing(pty_);
    ASSERT_EQ(Link().StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    unit_.reset();
    pty_.CloseMaster();
    EXPECT_TRUE(WaitFor([&] { return !Link().State().Connected; }, kGenerousWaitMs));
    EXPECT_EQ(Link().StopWorker(), StopResult::Stopped);
    EXPECT_EQ(Link().ClosePort(), StopResult::Stopped);
    EXPECT_FALSE(LinkTestAccess(Link()).Port().Serial());
    EXPECT_EQ(Link().ClosePort(), StopResult::Stopped);
}

} // namespace
} // namespace tarnwick::testing
