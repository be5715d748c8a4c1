// A port that cannot run the chosen rate: the link reports it and never tells the unit to
// switch. The unit's bootloader (the simulated unit's engine) sits behind an in-memory port
// whose ends refuse rates above 500000 baud.
#include "link/czutchan.h"
#include "link/link_test_access.h"
#include "platform/memory_pipe.h"
#include "unitsim/unit_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using unitsim::UnitEngine;
using unitsim::UnitIdentity;

// The engine answering on its end of the pipe, on a thread of its own.
class PipedUnit {
public:
    // The engine is powered on before the thread exists, so this call needs no lock. The thread
    // starts in the body, when all the members that Run uses have been constructed.
    PipedUnit(std::unique_ptr<SerialTransport> line, const UnitEngine::Options& options)
        : line_(std::move(line)), engine_(options) {
        engine_.PowerOn(UnitEngine::Clock::now());
        thread_ = std::thread([this] { Run(); });
    }
    // The flag is set before the line is cancelled, so Run finds it at its next loop test. The
    // join has to come before the members go, since destroying a joinable thread ends the program.
    ~PipedUnit() {
        stop_ = true;
        line_->SetCancelled(true);
        thread_.join();
    }
    PipedUnit(const PipedUnit&) = delete;
    PipedUnit& operator=(const PipedUnit&) = delete;

    long LineRate() const {
        std::lock_guard lock(mutex_);
        return engine_.LineRate();
    }
    // Locked like LineRate, because the unit's thread adds to the log while the test counts.
    std::size_t Count(std::uint8_t code) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(engine_.Log().begin(), engine_.Log().end(),
                          [&](const auto& entry) { return entry.code == code; }));
    }

private:
    // Each pass sends an announcement if one is due, then feeds the bytes read to the engine one
    // by one. The lock is held for the engine calls only and not for the line, so a test asking
    // for the rate or a count doesn't wait for a read.
    void Run() {
        std::array<std::uint8_t, 512> buffer{};
        while (!stop_) {
            // Stays empty when no announcement is due, and the write then has nothing to send.
            std::vector<std::uint8_t> out;
            {
                std::lock_guard lock(mutex_);
                if (engine_.TakeAnnouncement(UnitEngine::Clock::now())) {
                    out.push_back(0xEF);
                }
            }
            (void)line_->Write(out, 0);
            const std::size_t n = line_->Read(buffer, 5);
            for (std::size_t i = 0; i < n; ++i) {
                std::optional<unitsim::UnitAnswer> answer;
                {
                    std::lock_guard lock(mutex_);
                    answer = engine_.OnByte(buffer.at(i), UnitEngine::Clock::now());
                    // A newBaud of 0 means no change. The rate is set before the answer is
                    // written, so a link that has received the answer already finds the new rate
                    // in LineRate.
                    if (answer && answer->newBaud != 0) {
                        engine_.SetLineRate(answer->newBaud);
                    }
                }
                if (answer) {
                    (void)line_->Write(answer->bytes, 0);
                }
            }
        }
    }

    std::unique_ptr<SerialTransport> line_;
    mutable std::mutex mutex_;
    UnitEngine engine_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Gives -2 when the job is not posted or doesn't end within 10 seconds, apart from the results 0
// and 1 the test expects.
int RunReadHead(CZUTchan& link) {
    if (link.RequestReadHead() != PostResult::Posted || !link.WaitForJobEnd(10s)) {
        return -2;
    }
    return link.TakeJobOutcome().JobResult();
}

TEST(SpeedPort, APortThatCannotRunTheRateIsReportedAndTheUnitIsNotSwitched) {
    auto [linkEnd, unitEnd] = MakeMemoryPipe(500000);
    UnitEngine::Options options;
    options.identity = UnitIdentity::Atmega8();
    options.identity.bootloaderVersion = 0x1A; // the high-speed bit
    options.announceInterval = 10ms;
    // Declared before the link and so destroyed after it: the unit serves the line until the link
    // is gone.
    PipedUnit unit(std::move(unitEnd), options);

    CZUTchan link;
    LinkTestAccess(link).SetScrambleKey(options.scrambleKey);
    LinkTestAccess(link).Settings().SpeedCode = 4;
    ASSERT_EQ(link.StartWorker(std::move(linkEnd), "memory"), StartResult::Started);
    // Waits at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !link.State().Connected; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(link.State().Connected, 1);

    EXPECT_EQ(RunReadHead(link), 1);
    EXPECT_EQ(link.State().ErrorText,
              "Speed change - the port can't run 1000000 baud, choose a lower speed");
    EXPECT_EQ(link.State().ErrorDetail, "SpeedCode 4");
    // 0x02 is the speed command. None in the log and a rate still at 57600 show that the link gave
    // up before asking the unit.
    EXPECT_EQ(unit.Count(0x02), 0U);
    EXPECT_EQ(unit.LineRate(), 57600);
    // The connection stays: a rate the port can run works at once.
    EXPECT_EQ(link.State().Connected, 1);
    // Code 3 asks for 500000 baud, exactly the pipe's limit, which is still allowed. The log is
    // not cleared in between, so the count of 1 covers both head reads.
    LinkTestAccess(link).Settings().SpeedCode = 3;
    EXPECT_EQ(RunReadHead(link), 0) << link.State().ErrorText;
    EXPECT_EQ(unit.Count(0x02), 1U);
    EXPECT_EQ(unit.LineRate(), 500000);
    EXPECT_EQ(link.StopWorker(), StopResult::Stopped);
}

} // namespace
} // namespace tarnwick
