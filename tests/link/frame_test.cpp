#include "link/frame_crc.h"
#include "tests/link/link_fixture.h"

#include <gmock/gmock.h>

#include <string_view>

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAreArray;

// Two of these inputs return in later tests: 00 01 00 is the frame of SendCmd(0x00), and 19 01 01
// 5A is a one-byte message. The checksum travels low byte first, so 0x1BB3 shows up there as B3 1B
// and 0x4390 as 90 43.
TEST(FrameCrc, CheckValues) {
    const std::string_view abc = "abc";
    EXPECT_EQ(FrameCrc(Bytes(abc.begin(), abc.end())), 0x7BE7);
    EXPECT_EQ(FrameCrc(Bytes{0x00, 0x01, 0x00}), 0x1BB3);
    EXPECT_EQ(FrameCrc(Bytes{0x19, 0x01, 0x01, 0x5A}), 0x4390);
    EXPECT_EQ(FrameCrc(Bytes{}), 0x0001);
}

// The low four bits hold the index, and bit 4 is set for ACK and clear for NACK. Bits 5 and 6
// follow from the others as parity: ACK 0 is 0xD0, so 0x90, the same byte with bit 6 clear, serves
// below as a damaged acknowledge.
TEST(AckBytes, TestEncoderMatchesTheTable) {
    // ACK with index 0, 1, 2, 15 and NACK with the same indices, as written on the line.
    EXPECT_EQ(AckByte(0, true), 0xD0);
    EXPECT_EQ(AckByte(1, true), 0x91);
    EXPECT_EQ(AckByte(2, true), 0xF2);
    EXPECT_EQ(AckByte(15, true), 0xDF);
    EXPECT_EQ(AckByte(0, false), 0x80);
    EXPECT_EQ(AckByte(1, false), 0xC1);
    EXPECT_EQ(AckByte(2, false), 0xA2);
    EXPECT_EQ(AckByte(15, false), 0x8F);
}

class FrameTest : public RawPortTest {};

// One SetAddress call and the exact bytes it must produce. family and memoryTop are put into the
// link's header before the call because they decide how many address bytes are sent.
struct AddressCase {
    const char* name;
    ProcessorFamily family;
    std::int32_t memoryTop;
    std::uint32_t address;
    int flags;
    Bytes wire;
};

TEST_F(FrameTest, CommandFramesAreByteExact) {
    const AddressCase cases[] = {
        {"avr small",
         ProcessorFamily::Avr,
         0xFF00,
         0x1F00,
         0,
         {0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE6}},
        {"avr 64k top",
         ProcessorFamily::Avr,
         0xFFFF,
         0x1F00,
         0,
         {0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE6}},
        {"avr large",
         ProcessorFamily::Avr,
         0x1FF00,
         0x1F00,
         0,
         {0x04, 0x03, 0x00, 0x1F, 0x00, 0xE3, 0x4C}},
        {"dspic large",
         ProcessorFamily::DsPic,
         0x20000,
         0x1F00,
         0,
         {0x04, 0x03, 0x00, 0x1F, 0x00, 0xE3, 0x4C}},
        {"sh2",
         ProcessorFamily::Sh2,
         0x1000,
         0x1F00,
         0,
         {0x04, 0x04, 0x00, 0x1F, 0x00, 0x00, 0x54, 0x65}},
    };
    for (const auto& c : cases) {
        head_.Family = c.family;
        head_.MemoryTop = c.memoryTop;
        pty_.Send({AckByte(port_.Exchange().SeqCounter() + 1, true)});
        EXPECT_EQ(commands_.SetAddress(c.address, c.flags), ExchangeResult::Answered) << c.name;
        EXPECT_THAT(pty_.Receive(c.wire.size() + 1, 100), ElementsAreArray(c.wire)) << c.name;
    }

    pty_.Send({AckByte(port_.Exchange().SeqCounter() + 1, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_THAT(pty_.Receive(6, 100), ElementsAreArray(Bytes{0x00, 0x01, 0x00, 0xB3, 0x1B}));
}

TEST_F(FrameTest, AddressFlagsSelectFetchAndEraseCodes) {
    head_.MemoryTop = 0x7F00;
    for (auto [flags, code] : {std::pair{0x10, 0x14}, std::pair{0x20, 0x24}}) {
        pty_.Send({AckByte(port_.Exchange().SeqCounter() + 1, true)});
        EXPECT_EQ(commands_.SetAddress(0x0100, flags), ExchangeResult::Answered);
        Bytes wire = pty_.Receive(6, 100);
        ASSERT_EQ(wire.size(), 6U);
        EXPECT_EQ(wire[0], code);
        EXPECT_THAT(Bytes(wire.begin() + 1, wire.begin() + 4),
                    ElementsAreArray(Bytes{2, 0x00, 0x01}));
    }
}

TEST_F(FrameTest, ScrambledDataTravelsAsDesigned) {
    port_.SetScrambleKey(kKey);
    std::array<std::uint8_t, 2> data{0x00, 0xFF};
    pty_.Send({AckByte(1, true)});
    EXPECT_EQ(port_.SendCommand(0x68, 2, data), ExchangeResult::Answered);
    // (0x00 ^ 0x4B) + 1 = 0x4C, (0xFF ^ 0x4B) + 2 = 0xB6; checksum over the line bytes.
    EXPECT_THAT(pty_.Receive(7, 100), ElementsAreArray(Bytes{0x68, 0x02, 0x4C, 0xB6, 0x93, 0xCC}));
    EXPECT_THAT(data, ElementsAreArray(Bytes{0x00, 0xFF})); // the caller's bytes stay plain

    // 0x08 is scrambled too, 0x60 is not.
    Bytes page(40);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(i * 7);
    }
    for (auto [code, scrambled] : {std::pair{0x08, true}, std::pair{0x60, false}}) {
        pty_.Send({AckByte(port_.Exchange().SeqCounter() + 1, true)});
        EXPECT_EQ(port_.SendCommand(code, 40, page), ExchangeResult::Answered);
        auto frame = ReceiveIncoming(pty_, 200);
        ASSERT_TRUE(frame);
        Bytes sent = frame->Data();
        EXPECT_THAT(scrambled ? Unscramble(sent, kKey) : sent, ElementsAreArray(page)) << code;
    }
}

TEST_F(FrameTest, CountZeroSendsOneZeroByteAndClearsTheCallersByte) {
    std::array<std::uint8_t, 1> data{0x55};
    pty_.Send({AckByte(1, true)});
    EXPECT_EQ(port_.SendCommand(0x0C, 0, data), ExchangeResult::Answered);
    EXPECT_EQ(data[0], 0);
    Bytes wire = pty_.Receive(6, 100);
    ASSERT_EQ(wire.size(), 5U);
    EXPECT_THAT(Bytes(wire.begin(), wire.begin() + 3), ElementsAreArray(Bytes{0x0C, 0x01, 0x00}));
}

TEST_F(FrameTest, CountAbove256SendsAFullFrameWithLengthByteZero) {
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    pty_.Send({AckByte(1, true)});
    EXPECT_EQ(port_.SendCommand(0x60, 300, data), ExchangeResult::Answered);
    Bytes wire = pty_.Receive(300, 200);
    ASSERT_EQ(wire.size(), 260U);
    EXPECT_EQ(wire[1], 0x00);
    EXPECT_THAT(Bytes(wire.begin() + 2, wire.begin() + 258),
                ElementsAreArray(Bytes(data.begin(), data.begin() + 256)));
    std::uint16_t crc = FrameCrc(Bytes(wire.begin(), wire.begin() + 258));
    EXPECT_EQ(wire[258], crc & 0xFF);
    EXPECT_EQ(wire[259], crc >> 8);
}

TEST_F(FrameTest, MessageIsCheckedAndDescrambled) {
    port_.SetScrambleKey(kKey);
    // Plain 0x12 at index 0 of a 1-byte message: (0x12 ^ 0x4B) + 1 = 0x5A on the line.
    pty_.Send({0x19, 0x01, 0x01, 0x5A, 0x90, 0x43});
    EXPECT_EQ(commands_.SendCmdU8(0x19, 1), ExchangeResult::Answered);
    EXPECT_EQ(port_.RxLength(), 1);
    EXPECT_EQ(port_.RxData()[0], 0x12);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 1);
    EXPECT_EQ(port_.Exchange().RxCommand(), 0x19);
    EXPECT_EQ(port_.Exchange().RxIndex(), 1);
}

TEST_F(FrameTest, MessageOf256BytesHasLengthByteZero) {
    port_.SetScrambleKey(0xA5);
    Bytes plain(256);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(255 - i);
    }
    Bytes message = UnitMessage(0x19, 1, plain, 0xA5);
    ASSERT_EQ(message[2], 0x00);
    pty_.Send(message);
    EXPECT_EQ(commands_.SendCmdU8(0x19, 0), ExchangeResult::Answered) << port_.TraceText();
    EXPECT_EQ(port_.RxLength(), 256);
    EXPECT_THAT(Bytes(port_.RxData().begin(), port_.RxData().begin() + 256),
                ElementsAreArray(plain));
}

// One answer to the request 0x19 with data byte 3, the counter before it, and the return code,
// trace text and counter expected afterwards.
struct ReceiveCase {
    const char* name;
    Bytes answer;
    int seqBefore;
    int result;
    const char* trace;
    int seqAfter;
};

TEST_F(FrameTest, EveryMessageFailureHasItsCodeAndTrace) {
    port_.SetScrambleKey(kKey);
    Bytes good = UnitMessage(0x19, 1, {1, 2, 3}, kKey);
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes wrongIndex = UnitMessage(0x19, 5, {1, 2, 3}, kKey);
    const ReceiveCase cases[] = {
        {"nothing", {}, 0, 1, "<error rdmsg WHAT> [19|01|03..]", 0},
        {"first byte only",
         {0x19},
         0,
         ExchangeNumber(ExchangeResult::MessageCutAtIndex),
         "<error rdmsg INDEX> [19|01|03..]",
         0},
        {"no length", {0x19, 0x01}, 0, 3, "<error rdmsg DLEN> [19|01|03..]", 0},
        {"short data", Bytes(good.begin(), good.begin() + 4), 0, 4,
         "<error rdmsg D 1> [19|01|03..]", 0},
        {"no checksum", Bytes(good.begin(), good.begin() + 6), 0, 5,
         "<error rdmsg CRCLO> [19|01|03..]", 0},
        {"half checksum", Bytes(good.begin(), good.begin() + 7), 0, 6,
         "<error rdmsg CRCHI> [19|01|03..]", 0},
        {"checksum", badCrc, 0, 16, "<CRC_ER> [19|01|03..]", 0},
        {"index", wrongIndex, 0, 17, "<DATA index error 1 <- 5> [19|01|03..]", 5},
        {"ack instead", {AckByte(1, true)}, 0, 256, "<ACK 1> [19|01|03..]", 1},
        {"nack same index", {AckByte(3, false)}, 3, 256 + 2, "<NACK 3> [19|01|03..]", 3},
        {"nack other index",
         {AckByte(7, false)},
         3,
         256 + 19,
         "<NACK index error 3 <= 7> [19|01|03..]",
         7},
        {"bad ack parity", {0x90}, 0, 256 + 2, "<BAD ACK 0 (0x90)> [19|01|03..]", 0},
    };
    for (const auto& c : cases) {
        port_.Exchange().SetCount(c.seqBefore);
        pty_.Send(c.answer);
        EXPECT_EQ(ExchangeNumber(commands_.SendCmdU8(0x19, 3)), c.result) << c.name;
        EXPECT_EQ(port_.TraceText(), c.trace) << c.name;
        EXPECT_EQ(port_.Exchange().SeqCounter(), c.seqAfter) << c.name;
        pty_.Drain(10);
    }
}

TEST_F(FrameTest, SequenceIndexRunsOneToFifteenThenTwo) {
    port_.Exchange().SetCount(0);
    const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3};
    for (int index : expected) {
        pty_.Send({AckByte(index, true)});
        ASSERT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
        EXPECT_EQ(port_.Exchange().SeqCounter(), index);
        EXPECT_EQ(port_.TraceText(), "<ACK " + std::to_string(index) + ">");
    }
    // Messages count in the same sequence.
    port_.Exchange().SetCount(15);
    pty_.Send(UnitMessage(0x0D, 2, {0x42}, port_.ScrambleKey()));
    EXPECT_EQ(commands_.SendCmd(0x0D), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 2);
    EXPECT_EQ(port_.RxData()[0], 0x42);
}

TEST_F(FrameTest, PingTriesTwice) {
    pty_.Send({0x90, AckByte(1, true)}); // a bad byte first, then the acknowledge
    EXPECT_EQ(port_.Ping(), ExchangeResult::Answered);
    EXPECT_THAT(pty_.Receive(3, 100), ElementsAreArray(Bytes{0xBF, 0xBF}));
    EXPECT_EQ(port_.Exchange().SeqCounter(), 1);

    EXPECT_EQ(port_.Ping(), ExchangeResult::NoAnswer); // silence
    EXPECT_THAT(pty_.Receive(3, 100), ElementsAreArray(Bytes{0xBF, 0xBF}));
    EXPECT_EQ(port_.TraceText(), "<NO ack/nack>");

    pty_.Send({AckByte(2, true)});
    EXPECT_EQ(port_.Ping(), ExchangeResult::Answered); // answered at once: one byte only
    EXPECT_THAT(pty_.Drain(30), ElementsAreArray(Bytes{0xBF}));
}

TEST_F(FrameTest, GarbageBeforeAnAnswerFailsThatExchangeOnly) {
    port_.SetScrambleKey(kKey);
    // A stray byte with bit 7 clear where an acknowledge is due decodes as a NACK; the
    // acknowledge behind it answers the next exchange.
    pty_.Send({0x03, AckByte(1, true)});
    EXPECT_NE(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    EXPECT_EQ(port_.Exchange().SeqCounter(), 1);
}

TEST_F(FrameTest, PortVanishingMidFrameEndsTheExchange) {
    port_.SetScrambleKey(kKey);
    Bytes message = UnitMessage(0x19, 1, {9, 8, 7, 6}, kKey);
    pty_.Send(Bytes(message.begin(), message.begin() + 5));
    // A hang-up flushes what was not read yet, so the unit vanishes once the link is
    // waiting for the rest of the message.
    port_.SetTimeout(300);
    std::thread vanish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty_.CloseMaster();
    });
    EXPECT_EQ(commands_.SendCmdU8(0x19, 4), ExchangeResult::MessageCutInData);
    vanish.join();
    EXPECT_EQ(port_.TraceText(), "<error rdmsg D 2> [19|01|04..]");

    // From then on the port is a silent line: each read waits out its timeout.
    port_.SetTimeout(40);
    std::uint8_t byte = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port_.ReadByte(byte));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(port_.Ping(), ExchangeResult::NoAnswer);
}

TEST_F(FrameTest, TraceSinkSeesEveryFrameAndAcknowledge) {
    struct Seen {
        FrameTraceEvent::Direction dir;
        FrameTraceEvent::Kind what;
        Bytes bytes;
    };
    std::vector<Seen> seen;
    port_.SetFrameTrace([&](const FrameTraceEvent& e) {
        seen.push_back({e.Dir, e.What, Bytes(e.Bytes.begin(), e.Bytes.end())});
    });
    using D = FrameTraceEvent::Direction;
    using K = FrameTraceEvent::Kind;
    pty_.Send({AckByte(1, true)});
    EXPECT_EQ(commands_.SendCmd(0x00), ExchangeResult::Answered);
    Bytes message = UnitMessage(0x0D, 2, {0x42}, port_.ScrambleKey());
    pty_.Send(message);
    EXPECT_EQ(commands_.SendCmd(0x0D), ExchangeResult::Answered);
    pty_.Send({AckByte(3, true)});
    EXPECT_EQ(port_.Ping(), ExchangeResult::Answered);

    ASSERT_EQ(seen.size(), 6U);
    EXPECT_EQ(seen[0].dir, D::ToUnit);
    EXPECT_EQ(seen[0].what, K::Command);
    EXPECT_THAT(seen[0].bytes, ElementsAreArray(Bytes{0x00, 0x01, 0x00, 0xB3, 0x1B}));
    EXPECT_EQ(seen[1].dir, D::FromUnit);
    EXPECT_EQ(seen[1].what, K::Ack);
    EXPECT_THAT(seen[1].bytes, ElementsAreArray(Bytes{0x91}));
    EXPECT_EQ(seen[3].what, K::Message);
    EXPECT_THAT(seen[3].bytes, ElementsAreArray(message));
    EXPECT_EQ(seen[4].what, K::Raw);
    EXPECT_THAT(seen[4].bytes, ElementsAreArray(Bytes{0xBF}));
    EXPECT_EQ(seen[5].what, K::Ack);

    auto origin = std::chrono::steady_clock::time_point{};
    FrameTraceEvent event{origin + std::chrono::microseconds(1234567), D::ToUnit, K::Command,
                          seen[0].bytes};
    EXPECT_EQ(FormatTraceLine(event, origin), "    1.234567 >  cmd 00 01 00 b3 1b");
}

} // namespace
} // namespace tarnwick::testing
