// The heartbeat board and the watchdog's plan, on a clock the test sets.
#include "cli/station_heartbeat.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;
using Clock = HeartbeatBoard::Clock;

const Clock::time_point kStart = Clock::time_point(100s);

std::vector<std::string> Names(const std::vector<HeartbeatBoard::Stall>& stalls) {
    std::vector<std::string> names;
    names.reserve(stalls.size());
    for (const auto& stall : stalls) {
        names.push_back(stall.Name);
    }
    return names;
}

TEST(HeartbeatBoard, ALoopSilentForLongerThanTheBoundStallsUntilItBeatsAgain) {
    HeartbeatBoard board;
    const HeartbeatBoard::Watch com1(board, "COM1", kStart);
    const HeartbeatBoard::Watch web(board, kWebHeartbeat, kStart);
    EXPECT_FALSE(board.Beaten("COM1"));
    // The bound runs from the watch until the first beat.
    EXPECT_TRUE(board.Stalled(kStart + 5s, 5s).empty());
    EXPECT_EQ(Names(board.Stalled(kStart + 6s, 5s)),
              (std::vector<std::string>{"COM1", kWebHeartbeat}));

    board.Beat("COM1", kStart + 4s);
    board.Beat(kWebHeartbeat, kStart + 6s);
    EXPECT_TRUE(board.Beaten("COM1"));
    EXPECT_TRUE(board.Stalled(kStart + 9s, 5s).empty());
    const auto stalls = board.Stalled(kStart + 10s, 5s);
    ASSERT_EQ(Names(stalls), std::vector<std::string>{"COM1"});
    EXPECT_EQ(stalls.front().Silent, 6s);

    // A beat told late (its thread was slow to take the lock) never moves the last one back.
    board.Beat("COM1", kStart + 12s);
    board.Beat("COM1", kStart + 11s);
    board.Beat(kWebHeartbeat, kStart + 12s);
    EXPECT_TRUE(board.Stalled(kStart + 17s, 5s).empty());
    EXPECT_EQ(Names(board.Stalled(kStart + 17s + 1ms, 5s)),
              (std::vector<std::string>{"COM1", kWebHeartbeat}));
}

TEST(HeartbeatBoard, OnlyLoopsWatchedNowCountAndANameWatchedTwiceStaysUntilBothEnd) {
    HeartbeatBoard board;
    board.Beat("COM2", kStart); // not watched: nothing to remember
    EXPECT_FALSE(board.Beaten("COM2"));
    std::optional<HeartbeatBoard::Watch> first;
    first.emplace(board, "COM2", kStart);
    {
        // The port served again under its name before the loop that went has ended.
        const HeartbeatBoard::Watch second(board, "COM2", kStart + 50s);
        board.Beat("COM2", kStart + 50s);
        EXPECT_TRUE(board.Stalled(kStart + 52s, 5s).empty());
    }
    EXPECT_TRUE(board.Beaten("COM2"));
    EXPECT_EQ(Names(board.Stalled(kStart + 60s, 5s)), std::vector<std::string>{"COM2"});
    // A loop that ended is not watched: it can never stall.
    first.reset();
    EXPECT_TRUE(board.Stalled(kStart + 600s, 5s).empty());
    EXPECT_FALSE(board.Beaten("COM2"));
}

TEST(WatchdogPlan, PingsAtHalfTheIntervalAndALoopStallsAfterTheWholeOne) {
    const std::optional<WatchdogPlan> plan = PlanWatchdog(60s);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->PingEvery, 30s);
    EXPECT_EQ(plan->StallAfter, 60s);
    EXPECT_FALSE(PlanWatchdog(0us));
    EXPECT_FALSE(PlanWatchdog(-1s));
}

} // namespace
} // namespace tarnwick::cli
