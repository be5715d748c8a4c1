#include "tests/link/link_fixture.h"

#include <gmock/gmock.h>

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAreArray;

// A connection is open: every answer must be the one of the request just sent. The unit's
// count stands at 4 (its last answer carried index 4).
class AnswerTest : public RawPortTest {
protected:
    void SetUp() override {
        RawPortTest::SetUp();
        port_.SetScrambleKey(kKey);
        port_.Exchange().Open(4);
    }
    // The unit's answer to a request went missing: the request may have been carried out.
    void LoseAnAnswer() {
        EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::NoAnswer);
        EXPECT_EQ(port_.TraceText(), "<NO ack/nack> [00|01|00..]");
        pty_.Drain(10);
    }
    Bytes Data(int count) { return Bytes(port_.RxData().begin(), port_.RxData().begin() + count); }
};

TEST_F(AnswerTest, TheNextIndexIsThisRequestsAnswer) {
    pty_.Send({AckByte(5, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 5);
    pty_.Send(UnitMessage(0x19, 6, {1, 2, 3}, kKey));
    EXPECT_EQ(commands_.SendCmdU8(0x19, 3), ExchangeResult::Answered);
    EXPECT_THAT(Data(3), ElementsAreArray(Bytes{1, 2, 3}));
    EXPECT_EQ(port_.Exchange().SeqCounter(), 6);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 0);
}

TEST_F(AnswerTest, ALateAcknowledgeOfAnEarlierRequestIsSkipped) {
    LoseAnAnswer();
    EXPECT_EQ(port_.Exchange().SeqCounter(), 4);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 1);
    // The lost answer arrives late, in front of the answer to the retry.
    pty_.Send({AckByte(5, true), AckByte(6, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 6);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 0);
    // Only the retry's frame went out.
    EXPECT_THAT(pty_.Drain(30), ElementsAreArray(Bytes{0x00, 0x01, 0x00, 0xB3, 0x1B}));
}

TEST_F(AnswerTest, ALateReadAnswerIsNeverTakenForTheNextRead) {
    EXPECT_EQ(commands_.SendCmdU8(0x19, 3), ExchangeResult::NoAnswer);
    pty_.Drain(10);
    pty_.Send(UnitMessage(0x19, 5, {1, 1, 1}, kKey));
    pty_.Send(UnitMessage(0x19, 6, {2, 2, 2}, kKey));
    EXPECT_EQ(commands_.SendCmdU8(0x19, 3), ExchangeResult::Answered);
    EXPECT_THAT(Data(3), ElementsAreArray(Bytes{2, 2, 2}));

    // A late message where an acknowledge is due is read whole and skipped too.
    EXPECT_EQ(commands_.SendCmd(0x1B), ExchangeResult::NoAnswer);
    pty_.Drain(10);
    pty_.Send(UnitMessage(0x1B, 7, {9, 9, 9, 9, 9, 9}, kKey));
    pty_.Send({AckByte(8, true)});
    EXPECT_EQ(commands_.SendCmdU16(0x04, 0x0100), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 8);
}

TEST_F(AnswerTest, SeveralLateAnswersComeInOrder) {
    LoseAnAnswer();
    LoseAnAnswer();
    LoseAnAnswer();
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 3);
    pty_.Send({AckByte(5, true), AckByte(6, true), AckByte(7, true), AckByte(8, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 8);
}

TEST_F(AnswerTest, AnAnswerInsideTheWindowWithNothingAfterItSetsTheCount) {
    // The request whose answer went missing was not carried out after all: the retry's
    // answer carries the index the lost one would have had. It is not taken, but the count
    // follows it, so the next attempt is answered as expected.
    LoseAnAnswer();
    pty_.Send({AckByte(5, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::NoAnswer);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 5);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 0);
    pty_.Send({AckByte(6, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
}

TEST_F(AnswerTest, NackCarriesTheCountAsItStands) {
    pty_.Send({AckByte(4, false)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Refused);
    EXPECT_EQ(port_.TraceText(), "<NACK 4> [00|01|00..]");
    // With one answer open, the NACK of this request carries the count after it.
    LoseAnAnswer();
    pty_.Send({AckByte(5, false)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Refused);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 5);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 0);
    // Two answers open: the first request was carried out (6), the second refused, and its
    // NACK comes late; this request's acknowledge follows it.
    LoseAnAnswer();
    LoseAnAnswer();
    pty_.Send({AckByte(6, false), AckByte(7, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 7);
    // A message request that gets a NACK.
    pty_.Send({AckByte(7, false)});
    EXPECT_EQ(ExchangeNumber(commands_.SendCmdU8(0x19, 1)), 256 + 2);
}

TEST_F(AnswerTest, IndicesOutsideTheWindowFailAndSetTheCount) {
    struct Case {
        const char* name;
        Bytes answer;
        int code;
        int result;
        const char* trace;
        int seqAfter;
    };
    const Case cases[] = {
        {"acknowledge", {AckByte(9, true)}, 0x00, 18, "<ACK index error 5 <= 9> [00|01|00..]", 9},
        {"repeated acknowledge",
         {AckByte(4, true)},
         0x00,
         18,
         "<ACK index error 5 <= 4> [00|01|00..]",
         4},
        {"nack", {AckByte(7, false)}, 0x00, 19, "<NACK index error 4 <= 7> [00|01|00..]", 7},
        {"message", UnitMessage(0x19, 11, {1}, kKey), 0x19, 17,
         "<DATA index error 5 <- 11> [19|01|00..]", 11},
        {"acknowledge for a message",
         {AckByte(12, true)},
         0x19,
         256 + 18,
         "<ACK index error 5 <= 12> [19|01|00..]",
         12},
    };
    for (const Case& c : cases) {
        port_.Exchange().SetCount(4);
        pty_.Send(c.answer);
        const int result = ExchangeNumber((c.code & 1) != 0 ? commands_.SendCmdU8(c.code, 0)
                                                            : commands_.SendCmd(c.code));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(port_.TraceText(), c.trace) << c.name;
        EXPECT_EQ(port_.Exchange().SeqCounter(), c.seqAfter) << c.name;
        EXPECT_EQ(port_.Exchange().OpenAnswers(), 0) << c.name;
        pty_.Drain(10);
    }
}

TEST_F(AnswerTest, WrongKindsOfAnswerFail) {
    // An acknowledge where a message is due, and a message where an acknowledge is due.
    pty_.Send({AckByte(5, true)});
    EXPECT_EQ(commands_.SendCmdU8(0x19, 1), AckWhereMessageDue(ExchangeResult::Answered));
    EXPECT_EQ(port_.Exchange().SeqCounter(), 5);
    pty_.Send(UnitMessage(0x19, 6, {1}, kKey));
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Refused);
    EXPECT_EQ(port_.TraceText(), "<DATA 6 instead of ACK> [00|01|00..]");
    EXPECT_EQ(port_.Exchange().SeqCounter(), 6);
}

TEST_F(AnswerTest, AMessageMustCarryItsCommandCodeOnceTheUnitsAnswersToItDid) {
    pty_.Send(UnitMessage(0x1B, 5, {1, 2, 3, 4, 5, 6}, kKey));
    EXPECT_EQ(commands_.SendCmd(0x1B), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().AnswerCarriesCode(0x1B), LineExchange::CodeRule::Carried);
    // A late read answer with this request's index: the code shows it is not the answer.
    pty_.Send(UnitMessage(0x19, 6, {1, 2, 3, 4, 5, 6}, kKey));
    EXPECT_EQ(commands_.SendCmd(0x1B), ExchangeResult::CodeMismatch);
    EXPECT_EQ(port_.TraceText(), "<DATA code error 1b <- 19> [1b|01|00..]");

    // Answers to a command that start with something else are not held to it.
    pty_.Send(UnitMessage(0x00, 7, {1}, kKey));
    EXPECT_EQ(commands_.SendCmdU8(0x19, 1), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().AnswerCarriesCode(0x19), LineExchange::CodeRule::NotCarried);
    pty_.Send(UnitMessage(0x00, 8, {1}, kKey));
    EXPECT_EQ(commands_.SendCmdU8(0x19, 1), ExchangeResult::Answered);
}

TEST_F(AnswerTest, ADamagedAnswerDrainsTheLineBeforeTheRetry) {
    // A message whose checksum is wrong, with more bytes behind it: the rest of a longer
    // answer, or noise. Nothing of it reaches the next exchange.
    Bytes damaged = UnitMessage(0x19, 5, {1, 2, 3}, kKey);
    damaged.back() ^= 0x01;
    damaged.insert(damaged.end(), {0x05, 0x06, 0x07, AckByte(6, true)});
    pty_.Send(damaged);
    EXPECT_EQ(commands_.SendCmdU8(0x19, 3), ExchangeResult::ChecksumWrong);
    EXPECT_EQ(port_.Exchange().OpenAnswers(), 1);
    pty_.Drain(10);
    pty_.Send(UnitMessage(0x19, 6, {4, 5, 6}, kKey));
    EXPECT_EQ(commands_.SendCmdU8(0x19, 3), ExchangeResult::Answered) << port_.TraceText();
    EXPECT_THAT(Data(3), ElementsAreArray(Bytes{4, 5, 6}));
}

TEST_F(AnswerTest, GarbageBeforeAnAnswerFailsThatExchangeOnly) {
    // A stray byte where an acknowledge is due: the exchange fails, and the acknowledge
    // behind it goes with the drained line; the unit's count moved on by it.
    pty_.Send({0x83, AckByte(5, true)});
    EXPECT_NE(commands_.SendCmd(0x00), ExchangeResult::Answered);
    pty_.Send({AckByte(6, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 6);
}

TEST_F(AnswerTest, PingsFollowTheSameRule) {
    LoseAnAnswer();
    pty_.Send({AckByte(5, true), AckByte(6, true)});
    EXPECT_EQ(port_.Ping(), ExchangeResult::Answered);
    EXPECT_THAT(pty_.Drain(30), ElementsAreArray(Bytes{0xBF}));
    EXPECT_EQ(port_.Exchange().SeqCounter(), 6);
}

} // namespace
} // namespace tarnwick::testing
