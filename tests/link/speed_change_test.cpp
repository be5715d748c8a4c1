// What the link does after each answer of the speed command, step by step: the unit's
// answers and its answers to pings are scripted, the steps the link takes are recorded.
#include "link/speed_change.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Steps = std::vector<std::string>;
using Answer = SpeedAnswer;
using Result = SpeedChangeResult;

constexpr int kStart = 57600;
constexpr int kUsual = 115200;
constexpr int kChosen = 1000000;

struct ChangeCase {
    const char* name;
    int oldBaud;
    int newBaud;
    bool prove;
    std::vector<Answer> answers; // to the speed command, one per send
    std::vector<bool> pings;     // whether each ping is answered
    Result result;
    Steps steps;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class SpeedChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SpeedChangeTest, TakesTheStepsTheAnswersCallFor) {
    const ChangeCase& c = GetParam();
    Steps steps;
    std::size_t sent = 0;
    std::size_t pinged = 0;
    const SpeedChangeLine line{[&] {
                                   steps.emplace_back("send");
                                   return sent < c.answers.size() ? c.answers[sent++]
                                                                  : Answer::Unknown;
                               },
                               [&](int baud) { steps.push_back("rate " + std::to_string(baud)); },
                               [&] {
                                   steps.emplace_back("ping");
                                   return pinged < c.pings.size() && c.pings[pinged++];
                               },
                               [&] { steps.emplace_back("pause"); }};
    const Result result = ChangeLineSpeed(line, {.NewBaud = c.newBaud,
                                                 .OldBaud = c.oldBaud,
                                                 .StartBaud = kStart,
                                                 .ProveAcknowledged = c.prove});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(sent, c.answers.size());
    EXPECT_EQ(pinged, c.pings.size());
}

const std::string kNew = "rate " + std::to_string(kUsual);
const std::string kOld = "rate " + std::to_string(kStart);
const std::string kFast = "rate " + std::to_string(kChosen);

INSTANTIATE_TEST_SUITE_P(
    Answers, SpeedChangeTest,
    ::testing::Values(
        // A clean line: the usual code is switched to without a ping, a chosen rate is proven.
        ChangeCase{"UsualCodeAcknowledged",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Acknowledged},
                   {},
                   Result::Switched,
                   {"send", kNew}},
        ChangeCase{"ChosenRateAcknowledgedAndProven",
                   kStart,
                   kChosen,
                   true,
                   {Answer::Acknowledged},
                   {true},
                   Result::Switched,
                   {"send", kFast, "ping"}},
        ChangeCase{"ChosenRateTheUnitCannotServe",
                   kStart,
                   kChosen,
                   true,
                   {Answer::Acknowledged},
                   {false},
                   Result::Silent,
                   {"send", kFast, "ping", kOld}},
        // A NACK: the port stays until the command is acknowledged.
        ChangeCase{"OneNack",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Refused, Answer::Acknowledged},
                   {},
                   Result::Switched,
                   {"send", "pause", "send", kNew}},
        ChangeCase{"OneNackAtAChosenRate",
                   kStart,
                   kChosen,
                   true,
                   {Answer::Refused, Answer::Acknowledged},
                   {true},
                   Result::Switched,
                   {"send", "pause", "send", kFast, "ping"}},
        ChangeCase{"RefusedEveryTime",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Refused, Answer::Refused, Answer::Refused},
                   {},
                   Result::Refused,
                   {"send", "pause", "send", "pause", "send"}},
        // An answer lost: the unit is asked at the new rate, then at the old one.
        ChangeCase{"LostAnswerTheUnitSwitched",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {true},
                   Result::Switched,
                   {"send", kNew, "ping"}},
        ChangeCase{"LostAnswerTheUnitStayed",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {false, true},
                   Result::StayedAtOldRate,
                   {"send", kNew, "ping", kOld, "ping"}},
        ChangeCase{"LostAnswerAtAChosenRateTheUnitStayed",
                   kStart,
                   kChosen,
                   true,
                   {Answer::Unknown},
                   {false, true},
                   Result::StayedAtOldRate,
                   {"send", kFast, "ping", kOld, "ping"}},
        ChangeCase{"NackThenLostAnswer",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Refused, Answer::Unknown},
                   {true},
                   Result::Switched,
                   {"send", "pause", "send", kNew, "ping"}},
        // A late answer: the unit is looked for in as many rounds as a command is tried.
        ChangeCase{"LostAnswerTheUnitAnswersInTheSecondRound",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {false, false, true},
                   Result::Switched,
                   {"send", kNew, "ping", kOld, "ping", kNew, "ping"}},
        ChangeCase{"LostAnswerTheUnitAnswersNowhere",
                   kStart,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {false, false, false, false, false, false},
                   Result::Silent,
                   {"send", kNew, "ping", kOld, "ping", kNew, "ping", kOld, "ping", kNew, "ping",
                    kOld, "ping"}},
        // A later head read at a rate already in force: there is no other rate to ask at,
        // and a unit that answers nowhere is looked for again at the rate it starts at.
        ChangeCase{"SameRateTheUnitAnswers",
                   kUsual,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {false, true},
                   Result::Switched,
                   {"send", "ping", "ping"}},
        ChangeCase{"SameRateTheUnitAnswersNowhere",
                   kUsual,
                   kUsual,
                   false,
                   {Answer::Unknown},
                   {false, false, false},
                   Result::Silent,
                   {"send", "ping", "ping", "ping", kOld}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Acknowledge bytes: bit 7 set, bit 4 for an ACK, the index in bits 0-3, bits 6 and 5 the
// parity of bits 0, 2, 4 and of bits 1, 3.
constexpr int kAck3 = 0xB3;
constexpr int kNack3 = 0xE3;
constexpr int kNack3BadParity = 0xA3;

struct AnswerCase {
    ExchangeResult result;
    int firstByte;
    SpeedAnswer answer;
};

TEST(SpeedAnswer, OnlyASoundNackOfThisRequestCountsAsRefused) {
    const AnswerCase cases[] = {
        {ExchangeResult::Answered, kAck3, Answer::Acknowledged},
        {ExchangeResult::Refused, kNack3, Answer::Refused},
        {ExchangeResult::Refused, kNack3BadParity, Answer::Unknown}, // a damaged byte
        {ExchangeResult::Refused, 0x02, Answer::Unknown}, // a message where the acknowledge was due
        {ExchangeResult::NoAnswer, kNack3,
         Answer::Unknown}, // nothing came; the byte is an earlier one
        {ExchangeResult::AckIndexError, kAck3, Answer::Unknown},   // an ACK out of turn
        {ExchangeResult::NackIndexError, kNack3, Answer::Unknown}, // a NACK out of turn
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(std::to_string(ExchangeNumber(c.result)) + " " + std::to_string(c.firstByte));
        EXPECT_EQ(SpeedAnswerOf(c.result, c.firstByte), c.answer);
    }
}

} // namespace
} // namespace tarnwick
