#include "link/line_exchange.h"
#include "tests/link/unit_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

// The exchange fed byte sequences as a port would deliver them, without a port: each case is
// what the unit sends, and what the exchange makes of it.

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAreArray;
using Verdict = LineExchange::Verdict;
using Heard = LineExchange::Heard;

constexpr std::uint8_t kKey = 0x4B;

struct Fed {
    // Stays -1 if the exchange never decides; the exchange's own results are 0 or above in these
    // tests.
    int Result = -1;
    bool Drain = false;
    int Skipped = 0;
    // Bytes taken before the answer was decided.
    std::size_t Taken = 0;
    // One entry for each frame heard, skipped late answers included, in the order they came.
    std::vector<Bytes> Heard;
};

// Feeds line to the exchange until it decides; once line has run out, each read times out.
Fed Feed(LineExchange& exchange, const Bytes& line) {
    Fed run;
    for (;;) {
        std::optional<std::uint8_t> byte;
        if (run.Taken < line.size()) {
            byte = line[run.Taken++];
        }
        const LineExchange::Step step = exchange.Take(byte);
        if (step.What != Heard::Nothing) {
            run.Heard.emplace_back(step.Bytes.begin(), step.Bytes.end());
        }
        if (step.Outcome == Verdict::Skipped) {
            ++run.Skipped;
        }
        if (step.Outcome == Verdict::Decided) {
            run.Result = ExchangeNumber(step.Result);
            run.Drain = step.Drain;
            return run;
        }
        if (!byte) {
            ADD_FAILURE() << "a timed-out read left the answer undecided";
            return run;
        }
    }
}

// A request of code with one data byte, sent through the exchange.
void Request(LineExchange& exchange, std::uint8_t code) {
    // The frame itself is dropped: the call matters because it arms the exchange for the answer.
    // In these tests codes 0x00 and 0x04 are due an acknowledge, 0x19 and 0x1B a message.
    std::array<std::uint8_t, 1> data{1};
    (void)exchange.Command(code, 1, data, kKey);
}

TEST(LineExchange, CommandFramesAreTheWireVectors) {
    struct Case {
        const char* name;
        int code;
        int count;
        Bytes data;
        Bytes frame;
    };
    // A frame is code, length, data, then the checksum with its low byte first. A count of 0 still
    // sends one data byte, and a count of 5 with one byte at hand is cut to 1, so all three rows
    // give the same frame.
    const Case cases[] = {
        {"no data sends one byte 0", 0x00, 0, {7}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},
        {"no data, no buffer", 0x00, 0, {}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},
        {"never more than the data holds", 0x00, 5, {0x00}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},
    };
    for (const Case& c : cases) {
        LineExchange exchange;
        Bytes data = c.data;
        const auto frame = exchange.Command(c.code, c.count, data, kKey);
        EXPECT_THAT(Bytes(frame.begin(), frame.end()), ElementsAreArray(c.frame)) << c.name;
        // The 0 that is sent is also written into the caller's buffer, here over the 7.
        if (!data.empty() && c.count == 0) {
            EXPECT_EQ(data[0], 0) << c.name;
        }
    }
    // 300 bytes are cut to 256, sent with the length byte 0.
    LineExchange exchange;
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    const auto frame = exchange.Command(0x60, 300, data, kKey);
    // 2 bytes of code and length, 256 of data and 2 of checksum make 260. The length 256 does not
    // fit its byte and goes out as 0.
    ASSERT_EQ(frame.size(), 260U);
    EXPECT_EQ(frame[1], 0x00);
    // The checksum covers code, length and data as they are sent: 2 + 256 = 258 bytes.
    const std::uint16_t crc = FrameCrc(Bytes(frame.begin(), frame.begin() + 258));
    EXPECT_EQ(frame[258], crc & 0xFF);
    EXPECT_EQ(frame[259], crc >> 8);
}

TEST(LineExchange, AcknowledgeByteTable) {
    struct AckCase {
        std::uint8_t byte;
        int seqBefore;
        int result;
        int seqAfter;
        const char* trace;
    };
    // After 15 the next index is 2, not 0, as the first row shows. Before a connection an
    // acknowledge with the wrong index still succeeds, and the count moves to the expected index,
    // not the received one: at 4, a received 9 gives 5. A NACK with another index fails with 19,
    // and there the count follows the received 7. 0x90 is one bit away from 0xD0, a valid ACK 0,
    // and is refused without touching the count.
    const AckCase cases[] = {
        {0xD0, 15, 0, 2, "<ACK index error 2 <= 0>"},
        {0x91, 0, 0, 1, "<ACK 1>"},
        {0xF2, 1, 0, 2, "<ACK 2>"},
        {0xDF, 14, 0, 15, "<ACK 15>"},
        {0x80, 0, 2, 0, "<NACK 0>"},
        {0xC1, 1, 2, 1, "<NACK 1>"},
        {0xA2, 2, 2, 2, "<NACK 2>"},
        {0x8F, 15, 2, 15, "<NACK 15>"},
        {0x90, 4, 2, 4, "<BAD ACK 0 (0x90)>"},
        {0x81, 4, 2, 4, "<BAD NACK 1 (0x81)>"},
        {AckByte(9, true), 4, 0, 5, "<ACK index error 5 <= 9>"},
        {AckByte(4, false), 4, 2, 4, "<NACK 4>"},
        {AckByte(7, false), 4, 19, 7, "<NACK index error 4 <= 7>"},
    };
    for (const auto& c : cases) {
        LineExchange exchange;
        exchange.SetCount(c.seqBefore);
        // Arms the exchange for an acknowledge without building a frame.
        exchange.Expect(0x00, false, kKey);
        const Fed run = Feed(exchange, {c.byte});
        EXPECT_EQ(run.Result, c.result) << int(c.byte);
        EXPECT_FALSE(run.Drain) << int(c.byte);
        EXPECT_EQ(exchange.SeqCounter(), c.seqAfter) << int(c.byte);
        EXPECT_EQ(exchange.TraceText(), c.trace) << int(c.byte);
        ASSERT_EQ(run.Heard.size(), 1U);
        EXPECT_THAT(run.Heard[0], ElementsAreArray(Bytes{c.byte}));
    }
}

// Before a connection: the next answer is taken as it comes, and nothing is drained.
TEST(LineExchange, EveryMessageFailureHasItsCodeAndTrace) {
    const Bytes good = UnitMessage(0x19, 1, {1, 2, 3}, kKey);
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes answer;
        int seqBefore;
        int result;
        const char* trace;
        int seqAfter;
    };
    const Case cases[] = {
        {"nothing", {}, 0, 1, "<error rdmsg WHAT>", 0},
        {"first byte only",
         {0x19},
         0,
         ExchangeNumber(ExchangeResult::MessageCutAtIndex),
         "<error rdmsg INDEX>",
         0},
        {"no length", {0x19, 0x01}, 0, 3, "<error rdmsg DLEN>", 0},
        {"short data", Bytes(good.begin(), good.begin() + 4), 0, 4, "<error rdmsg D 1>", 0},
        {"no checksum", Bytes(good.begin(), good.begin() + 6), 0, 5, "<error rdmsg CRCLO>", 0},
        {"half checksum", Bytes(good.begin(), good.begin() + 7), 0, 6, "<error rdmsg CRCHI>", 0},
        {"checksum", badCrc, 0, 16, "<CRC_ER>", 0},
        {"index", UnitMessage(0x19, 5, {1, 2, 3}, kKey), 0, 17, "<DATA index error 1 <- 5>", 5},
        {"ack instead", {AckByte(1, true)}, 0, 256, "<ACK 1>", 1},
        {"nack same index", {AckByte(3, false)}, 3, 256 + 2, "<NACK 3>", 3},
        {"nack other index", {AckByte(7, false)}, 3, 256 + 19, "<NACK index error 3 <= 7>", 7},
        {"bad ack parity", {0x90}, 0, 256 + 2, "<BAD ACK 0 (0x90)>", 0},
        {"good", good, 0, 0, "", 1},
    };
    for (const Case& c : cases) {
        LineExchange exchange;
        exchange.SetCount(c.seqBefore);
        Request(exchange, 0x19);
        const Fed run = Feed(exchange, c.answer);
        EXPECT_EQ(run.Result, c.result) << c.name;
        EXPECT_FALSE(run.Drain) << c.name;
        EXPECT_EQ(run.Taken, c.answer.size()) << c.name;
        EXPECT_EQ(exchange.TraceText(), c.trace) << c.name;
        EXPECT_EQ(exchange.SeqCounter(), c.seqAfter) << c.name;
        if (!c.answer.empty()) {
            // The frame heard is the bytes as they came, whole or cut.
            ASSERT_EQ(run.Heard.size(), 1U) << c.name;
            EXPECT_THAT(run.Heard[0], ElementsAreArray(c.answer)) << c.name;
        }
    }
}

TEST(LineExchange, MessageDataIsDescrambledAndALengthByteZeroIsAFullFrame) {
    Bytes plain(256);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Each of the 256 byte values occurs once, in falling order, so a wrong or misplaced byte
        // anywhere shows up.
        plain[i] = static_cast<std::uint8_t>(255 - i);
    }
    LineExchange exchange;
    Request(exchange, 0x19);
    const Bytes message = UnitMessage(0x19, 1, plain, kKey);
    // Makes sure the message built for the test really has the length byte 0 that this case is
    // about.
    ASSERT_EQ(message[2], 0x00);
    EXPECT_EQ(Feed(exchange, message).Result, 0);
    // The length is reported as the real 256, not as the 0 from the wire.
    EXPECT_EQ(exchange.RxLength(), 256);
    EXPECT_EQ(exchange.RxCommand(), 0x19);
    EXPECT_EQ(exchange.RxIndex(), 1);
    EXPECT_THAT(Bytes(exchange.RxData().begin(), exchange.RxData().begin() + 256),
                ElementsAreArray(plain));
}

// A connection is open with the unit's count at 4: each case is the answers open before the
// request, what the line brings, and what the exchange makes of it.
TEST(LineExchange, TheAnswerWindowTakesOnlyThisRequestsAnswer) {
    const Bytes damaged = [] {
        // It carries index 5, the one expected after 4, so nothing but the checksum speaks against
        // it.
        Bytes m = UnitMessage(0x19, 5, {1, 2, 3}, kKey);
        m.back() ^= 0x01;
        return m;
    }();
    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a row read left to right
    struct Case {
        const char* name;
        // Number of earlier requests left unanswered before the one under test.
        int open;
        std::uint8_t code;
        Bytes line;
        int result;
        // Whether the caller is told to read the line empty before the next request.
        bool drain;
        int skipped;
        int seqAfter;
        int openAfter;
        const char* trace;
    };
    // With n answers open, this request's acknowledge carries 5 + n, and lower indices from 5 on
    // are late ones to skip: with 3 open, 5, 6 and 7 are skipped and 8 is taken. A NACK does not
    // advance the index, so this request's own carries 4 + n. An index outside the window fails,
    // sets the count and closes all open answers. Silence or damage leaves the count and opens one
    // more, unless a late answer was skipped first: then the count has followed it and none stays
    // open.
    const Case cases[] = {
        {"next index", 0, 0x00, {AckByte(5, true)}, 0, false, 0, 5, 0, "<ACK 5>"},
        {"late acknowledge skipped",
         1,
         0x00,
         {AckByte(5, true), AckByte(6, true)},
         0,
         false,
         1,
         6,
         0,
         "<ACK 6>"},
        {"several late answers in order",
         3,
         0x00,
         {AckByte(5, true), AckByte(6, true), AckByte(7, true), AckByte(8, true)},
         0,
         false,
         3,
         8,
         0,
         "<ACK 8>"},
        {"late read answer never taken for the next read", 1, 0x19,
         [] {
             // Both messages have the same code and length, so only the index tells them apart.
             // The trace expected for this row is left from the lost request, because a good
             // message writes none.
             Bytes b = UnitMessage(0x19, 5, {1, 1, 1}, kKey);
             const Bytes next = UnitMessage(0x19, 6, {2, 2, 2}, kKey);
             b.insert(b.end(), next.begin(), next.end());
             return b;
         }(),
         0, false, 1, 6, 0, "<NO ack/nack>"},
        {"late message where an acknowledge is due", 1, 0x04,
         [] {
             // The message must be read to its end; otherwise its data bytes would be taken for
             // acknowledges.
             Bytes b = UnitMessage(0x1B, 5, {9, 9, 9, 9, 9, 9}, kKey);
             b.push_back(AckByte(6, true));
             return b;
         }(),
         0, false, 1, 6, 0, "<ACK 6>"},
        {"inside the window with nothing after it",
         1,
         0x00,
         {AckByte(5, true)},
         1,
         true,
         1,
         5,
         0,
         "<NO ack/nack>"},
        {"silence opens one more answer", 1, 0x00, {}, 1, true, 0, 4, 2, "<NO ack/nack>"},
        {"nack carries the count as it stands",
         0,
         0x00,
         {AckByte(4, false)},
         2,
         false,
         0,
         4,
         0,
         "<NACK 4>"},
        {"nack with one answer open", 1, 0x00, {AckByte(5, false)}, 2, false, 0, 5, 0, "<NACK 5>"},
        {"late nack, then this request's acknowledge",
         2,
         0x00,
         {AckByte(5, false), AckByte(6, true)},
         0,
         false,
         1,
         6,
         0,
         "<ACK 6>"},
        {"nack for a message request",
         0,
         0x19,
         {AckByte(4, false)},
         256 + 2,
         false,
         0,
         4,
         0,
         "<NACK 4>"},
        {"acknowledge outside the window",
         0,
         0x00,
         {AckByte(9, true)},
         18,
         true,
         0,
         9,
         0,
         "<ACK index error 5 <= 9>"},
        {"repeated acknowledge",
         0,
         0x00,
         {AckByte(4, true)},
         18,
         true,
         0,
         4,
         0,
         "<ACK index error 5 <= 4>"},
        {"nack outside the window",
         0,
         0x00,
         {AckByte(7, false)},
         19,
         true,
         0,
         7,
         0,
         "<NACK index error 4 <= 7>"},
        {"message outside the window", 0, 0x19, UnitMessage(0x19, 11, {1}, kKey), 17, true, 0, 11,
         0, "<DATA index error 5 <- 11>"},
        {"acknowledge for a message outside the window",
         0,
         0x19,
         {AckByte(12, true)},
         256 + 18,
         true,
         0,
         12,
         0,
         "<ACK index error 5 <= 12>"},
        {"acknowledge where a message is due",
         0,
         0x19,
         {AckByte(5, true)},
         256,
         true,
         0,
         5,
         0,
         "<ACK 5>"},
        {"message where an acknowledge is due", 0, 0x00, UnitMessage(0x19, 5, {1}, kKey), 2, true,
         0, 5, 0, "<DATA 5 instead of ACK>"},
        {"damaged message", 0, 0x19, damaged, 16, true, 0, 4, 1, "<CRC_ER>"},
        {"damaged message where an acknowledge is due", 0, 0x00, damaged, 2, true, 0, 4, 1,
         "<CRC_ER>"},
        {"stray byte where an acknowledge is due",
         0,
         0x00,
         {0x83, AckByte(5, true)},
         2,
         true,
         0,
         4,
         1,
         "<BAD NACK 3 (0x83)>"},
    };
    for (const Case& c : cases) {
        LineExchange exchange;
        exchange.Open(4);
        // Requests whose answers went missing: each read times out.
        for (int k = 0; k < c.open; ++k) {
            // The open answers come about as they would in use, by requests that time out, and
            // each of them must also ask for a drain.
            Request(exchange, 0x00);
            const Fed lost = Feed(exchange, {});
            EXPECT_EQ(lost.Result, 1);
            EXPECT_TRUE(lost.Drain);
        }
        // Stops here if the starting state is not the one the row describes, as the checks below
        // would mean nothing.
        ASSERT_EQ(exchange.OpenAnswers(), c.open) << c.name;
        Request(exchange, c.code);
        const Fed run = Feed(exchange, c.line);
        EXPECT_EQ(run.Result, c.result) << c.name;
        EXPECT_EQ(run.Drain, c.drain) << c.name;
        EXPECT_EQ(run.Skipped, c.skipped) << c.name;
        EXPECT_EQ(exchange.SeqCounter(), c.seqAfter) << c.name;
        EXPECT_EQ(exchange.OpenAnswers(), c.openAfter) << c.name;
        EXPECT_EQ(exchange.TraceText(), c.trace) << c.name;
    }
}

TEST(LineExchange, ALateReadAnswerLeavesTheDataOfThisRequestsAnswer) {
    LineExchange exchange;
    exchange.Open(4);
    // This request stays unanswered, so index 5 is now a late answer and 6 belongs to the next
    // request.
    Request(exchange, 0x19);
    (void)Feed(exchange, {});
    Bytes line = UnitMessage(0x19, 5, {1, 1, 1}, kKey);
    const Bytes next = UnitMessage(0x19, 6, {2, 2, 2}, kKey);
    line.insert(line.end(), next.begin(), next.end());
    Request(exchange, 0x19);
    const Fed run = Feed(exchange, line);
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Taken, line.size());
    ASSERT_EQ(run.Heard.size(), 2U);
    // The late frame is still reported as heard; it is only kept out of the result and the
    // received data.
    EXPECT_THAT(run.Heard[1], ElementsAreArray(next));
    EXPECT_THAT(Bytes(exchange.RxData().begin(), exchange.RxData().begin() + 3),
                ElementsAreArray(Bytes{2, 2, 2}));
}

TEST(LineExchange, AMessageMustCarryItsCommandCodeOnceTheUnitsAnswersToItDid) {
    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a row read left to right
    struct Step {
        std::uint8_t code;
        Bytes line;
        int result;
        const char* trace;
    };
    LineExchange exchange;
    exchange.Open(4);
    // The steps build on each other. The first teaches that answers to 0x1B start with 0x1B, so
    // the second fails with 20 although its index 6 is right. The count moves on all the same,
    // which is why the third step is answered with 7. Its message starts with 0x00, so answers to
    // 0x19 are not checked for their code from then on.
    const Step steps[] = {
        {0x1B, UnitMessage(0x1B, 5, {1, 2, 3, 4, 5, 6}, kKey), 0, ""},
        // A late read answer with this request's index: the code shows it is not the answer.
        {0x1B, UnitMessage(0x19, 6, {1, 2, 3, 4, 5, 6}, kKey), 20, "<DATA code error 1b <- 19>"},
        // Answers to a command that start with something else are not held to it.
        {0x19, UnitMessage(0x00, 7, {1}, kKey), 0, ""},
        {0x19, UnitMessage(0x00, 8, {1}, kKey), 0, ""},
    };
    for (const Step& s : steps) {
        // A good message leaves the trace as it was, so without this the third step would still
        // show the second one's error.
        exchange.SetTraceText("");
        Request(exchange, s.code);
        const Fed run = Feed(exchange, s.line);
        EXPECT_EQ(run.Result, s.result) << s.trace;
        EXPECT_EQ(run.Drain, s.result != 0) << s.trace;
        EXPECT_EQ(exchange.TraceText(), s.trace);
    }
    EXPECT_EQ(exchange.AnswerCarriesCode(0x1B), LineExchange::CodeRule::Carried);
    EXPECT_EQ(exchange.AnswerCarriesCode(0x19), LineExchange::CodeRule::NotCarried);
    // A new connection learns the rule again.
    exchange.Open(8);
    EXPECT_EQ(exchange.AnswerCarriesCode(0x1B), LineExchange::CodeRule::NotSeen);
}

TEST(LineExchange, AFailedRequestIsNotedWithItsFrame) {
    LineExchange exchange;
    std::array<std::uint8_t, 1> data{3};
    (void)exchange.Command(0x19, 1, data, kKey);
    (void)Feed(exchange, {});
    // Adds code, length and first data byte in hex to the trace already there, so it has to come
    // after the answer has failed.
    exchange.NoteFailedCommand();
    EXPECT_EQ(exchange.TraceText(), "<error rdmsg WHAT> [19|01|03..]");
}

TEST(LineDrain, ReadsOnUntilItsLimit) {
    // A made-up point in time: ReadOn is given the time as an argument, so the test needs no
    // waiting.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const LineDrain drain(start);
    struct Case {
        int afterMs;
        bool readOn;
    };
    // The limit itself is already too late, one millisecond before it is not. The kQuietMs row
    // also requires that the quiet time is shorter than the limit.
    const Case cases[] = {{0, true},
                          {LineDrain::kQuietMs, true},
                          {LineDrain::kLimitMs - 1, true},
                          {LineDrain::kLimitMs, false},
                          {LineDrain::kLimitMs + 500, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(drain.ReadOn(start + std::chrono::milliseconds(c.afterMs)), c.readOn)
            << c.afterMs;
    }
}

} // namespace
} // namespace tarnwick::testing
