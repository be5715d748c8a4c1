#include "front/session/phase_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(PhaseLog, KeepsEveryPhaseInOrderUntilTakenAndDropsTheNewestBeyondItsLimit) {
    PhaseLog log;
    const auto sink = log.Sink();
    sink("Reading head");
    sink("Uploading firmware");
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Reading head", "Uploading firmware"}));
    EXPECT_TRUE(log.Take().empty());

    // Five more than fit: the texts 0 to kLimit - 1 stay and the last five are dropped.
    for (std::size_t i = 0; i < PhaseLog::kLimit + 5; ++i) {
        log.Push(std::to_string(i).c_str());
    }
    const std::vector<std::string> kept = log.Take();
    ASSERT_EQ(kept.size(), PhaseLog::kLimit);
    EXPECT_EQ(kept.front(), "0");
    EXPECT_EQ(kept.back(), std::to_string(PhaseLog::kLimit - 1));
}

TEST(PhaseLog, APushingThreadLosesNothingToTheTakingOne) {
    PhaseLog log;
    // Must not exceed PhaseLog::kLimit. A worker running ahead of the taking loop would otherwise
    // have entries dropped, and the loop would wait without end for 40.
    constexpr int kPhases = 40;
    std::thread worker([&log] {
        for (int i = 0; i < kPhases; ++i) {
            log.Push(std::to_string(i).c_str());
        }
    });
    std::vector<std::string> seen;
    while (seen.size() < static_cast<std::size_t>(kPhases)) {
        for (std::string& text : log.Take()) {
            seen.push_back(std::move(text));
        }
    }
    worker.join();
    for (int i = 0; i < kPhases; ++i) {
        EXPECT_EQ(seen.at(static_cast<std::size_t>(i)), std::to_string(i));
    }
}

} // namespace
} // namespace tarnwick
