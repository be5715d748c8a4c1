#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "link/line_exchange.h"
#include "link/link_results.h"
#include "link/link_state.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// The numbers records, station reports and the JSON have always shown for a job's end.
TEST(JobResults, EachEndHasTheNumberRecordsShow) {
    const struct {
        JobEnd end;
        int exchange;
        int number;
    } cases[] = {
        {JobEnd::None, 0, -1},
        {JobEnd::Succeeded, 0, 0},
        {JobEnd::HeadFailed, 0, 1},
        {JobEnd::BlockFailed, 0, 1},
        {JobEnd::StepFailed, 0, 2},
        {JobEnd::FileNotLoaded, 0, 3},
        {JobEnd::AddressRefused, 0, 3},
        {JobEnd::ByteFailed, 0, 4},
        // A block write whose opening command failed shows that exchange's result.
        {JobEnd::BlockNotOpened, ExchangeNumber(ExchangeResult::NoAnswer), 1},
        {JobEnd::BlockNotOpened, ExchangeNumber(ExchangeResult::Refused), 2},
        {JobEnd::BlockNotOpened, ExchangeNumber(ExchangeResult::ChecksumWrong), 16},
        // Only a block write that was not opened carries the exchange's result.
        {JobEnd::StepFailed, ExchangeNumber(ExchangeResult::ChecksumWrong), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobResultNumber(c.end, c.exchange), c.number)
            << static_cast<int>(c.end) << " " << c.exchange;
        LinkJobOutcome outcome;
        outcome.End = c.end;
        outcome.Exchange = c.exchange;
        EXPECT_EQ(outcome.JobResult(), c.number);
        EXPECT_EQ(outcome.Succeeded(), c.end == JobEnd::Succeeded);
        LinkState state;
        state.JobResult = c.end;
        state.JobExchange = c.exchange;
        EXPECT_EQ(state.JobResultNumber(), c.number);
    }
}

TEST(JobResults, WhatARequestLeftBehindAndWhyNothingWasPosted) {
    EXPECT_TRUE(JobWasPosted(PostResult::Posted));
    for (const PostResult refused :
         {PostResult::Busy, PostResult::NoWorker, PostResult::BadArguments}) {
        EXPECT_FALSE(JobWasPosted(refused));
        EXPECT_NE(std::string(NotPostedText(refused)), "");
    }
    EXPECT_EQ(std::string(NotPostedText(PostResult::Posted)), "");
    const struct {
        WaitResult result;
        bool posted;
    } waits[] = {
        {WaitResult::Succeeded, true},    {WaitResult::JobFailed, true},
        {WaitResult::NotConnected, true}, {WaitResult::Busy, false},
        {WaitResult::NoWorker, false},    {WaitResult::BadArguments, false},
    };
    for (const auto& w : waits) {
        EXPECT_EQ(JobWasPosted(w.result), w.posted) << static_cast<int>(w.result);
        EXPECT_EQ(JobWasPosted(LoadedByte{w.result, 0}), w.posted);
    }
}

} // namespace
} // namespace tarnwick
