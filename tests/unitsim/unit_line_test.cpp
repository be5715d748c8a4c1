/*
 * Tests the unit's line protocol from the tool's side, byte for byte, over a pseudo-terminal. Most
 * tests send one frame, read its acknowledge or message, and then compare with the unit's own view
 * of its flash, log, rate or state. Acknowledges carry a running index, so an expected byte such
 * as 0x91 also proves that nothing before it was acknowledged in that session. The order of the
 * exchanges within a test therefore matters: an added frame shifts the later values. AvrLine
 * starts with an idle unit, while PowerStates chooses the options and the power state in each
 * test.
 */
#include "unit_fixture.h"

#include "tests/support/wait_for.h"

#include <numeric>
#include <termios.h>

namespace tarnwick::unitsim::test {
namespace {

class AvrLine : public UnitTest {
protected:
    void SetUp() override { StartIdle(UnitIdentity::Atmega8()); }
};

TEST_F(AvrLine, DesignFramesAreAcknowledgedWithRunningIndices) {
    // A frame is code, data length, data and two checksum bytes. The address goes low byte first,
    // so 0x00 0x1F is 0x1F00; forms with one or two further bytes are accepted too.
    const std::vector<Bytes> frames{
        {0x00, 0x01, 0x00, 0xB3, 0x1B},
        {0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE6},
        {0x04, 0x03, 0x00, 0x1F, 0x00, 0xE3, 0x4C},
        {0x04, 0x04, 0x00, 0x1F, 0x00, 0x00, 0x54, 0x65},
    };
    const Bytes expected{0x91, 0xF2, 0xB3, 0x94}; // ACK with index 1, 2, 3, 4
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(line_->Exchange(frames[i], 1), Bytes{expected[i]}) << i;
    }
    // The address 0x1F00 was taken: a read there returns the unit's flash.
    EXPECT_EQ(Ask(0x19, {4}, 4), unit_->ReadFlash(0x1F00, 4));
}

TEST_F(AvrLine, ReadHeadAnswerIsByteExact) {
    // 8 KB of flash: the one-byte answer 0x0F, message index 1, scrambled, checksum.
    EXPECT_EQ(line_->Exchange({0x01, 0x01, 0x00, 0x2B, 0xDE}, 6),
              (Bytes{0x01, 0x01, 0x01, 0x45, 0x57, 0xF3}));
}

TEST_F(AvrLine, IndicesRunOneToFifteenThenFromTwo) {
    Bytes acks;
    for (int i = 0; i < 20; ++i) {
        line_->Write({0xBF});
        Bytes answer = line_->Read(1, 1000ms);
        ASSERT_EQ(answer.size(), 1U);
        acks.push_back(answer[0]);
    }
    // The table starts at index 0, which no acknowledge here uses. Twenty pings give 1 to 15 and
    // then 2 to 6: after 15 the count skips 0 and 1, so 1 appears only at the start.
    Bytes expected(kAckByIndex.begin() + 1, kAckByIndex.end());                        // 1 .. 15
    expected.insert(expected.end(), kAckByIndex.begin() + 2, kAckByIndex.begin() + 7); // 2 .. 6
    EXPECT_EQ(acks, expected);
}

TEST_F(AvrLine, BadChecksumIsNackedWithTheLastIndexAndNotRun) {
    // The last byte should be 0xE6. Nothing has been acknowledged yet, so the NACK carries index
    // 0; the one after the good frame carries index 1 (0xC1).
    EXPECT_EQ(line_->Exchange({0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE7}, 1), Bytes{0x80});
    EXPECT_EQ(line_->Exchange({0x00, 0x01, 0x00, 0xB3, 0x1B}, 1), Bytes{0x91});
    EXPECT_EQ(line_->Exchange({0x00, 0x01, 0x00, 0xB3, 0x1C}, 1), Bytes{0xC1});
    const auto log = unit_->CommandLog();
    // Refused frames are logged as well, with their flags.
    ASSERT_EQ(log.size(), 3U);
    EXPECT_FALSE(log[0].checksumGood);
    EXPECT_TRUE(log[0].nacked);
    EXPECT_TRUE(log[1].checksumGood);
}

TEST_F(AvrLine, UnknownAndMalformedCommandsAreNacked) {
    EXPECT_EQ(Acknowledge(0x42, {0}), 0x80);          // unknown code
    EXPECT_EQ(Acknowledge(0x04, {0x00}), 0x80);       // one address byte
    EXPECT_EQ(Acknowledge(0x04, {0x00, 0x20}), 0x80); // 0x2000: outside 8 KB of flash
    // Still index 1: the three refusals used up no index.
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91);
}

TEST_F(AvrLine, StrayBytesBetweenFramesAndStalePartialFramesAreIgnored) {
    const std::uint64_t before = unit_->BytesReceived();
    // Code 0x33 announces 4 data bytes that never come. If the unit kept waiting for them, it
    // would swallow the start of the next frame.
    line_->Write({0x33, 0x04}); // a partial frame, then silence
    // The silence counts from when the unit took the bytes in, however late that was.
    ASSERT_TRUE(tarnwick::test::WaitFor([&] { return unit_->BytesReceived() >= before + 2; },
                                        tarnwick::test::kGenerousWaitMs));
    std::this_thread::sleep_for(150ms);
    line_->Write({0xEF, 0x80}); // non-ping bytes with bit 7 set outside a frame
    EXPECT_EQ(line_->Exchange({0x00, 0x01, 0x00, 0xB3, 0x1B}, 1), Bytes{0x91});
    // No late byte follows, so the strays were not even answered with a NACK.
    EXPECT_EQ(line_->Drain(50ms), Bytes{});
}

TEST_F(AvrLine, PagesAreProgrammedAndTheAddressAdvances) {
    Bytes first(64);
    Bytes second(64);
    std::iota(first.begin(), first.end(), 0);
    // The two pages share no value (0x00 to 0x3F, 0x80 to 0xBF), so a page written to the wrong
    // place shows.
    std::iota(second.begin(), second.end(), 0x80);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x40, 0x00})));
    EXPECT_TRUE(IsAck(Acknowledge(0x68, first)));
    EXPECT_TRUE(IsAck(Acknowledge(0x68, second))); // no address: the next page
    EXPECT_EQ(unit_->ReadFlash(0x40, 64), first);
    EXPECT_EQ(unit_->ReadFlash(0x80, 64), second);

    // After two pages the address stands at 0xC0, so it is set back before reading.
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x40, 0x00})));
    EXPECT_EQ(Ask(0x19, {64}, 64), first);
    // Erase with the address command 0x24.
    EXPECT_TRUE(IsAck(Acknowledge(0x24, {0x80, 0x00})));
    EXPECT_EQ(unit_->ReadFlash(0x80, 64), Bytes(64, 0xFF));
}

TEST_F(AvrLine, PacedAnswerBytesNeverArriveBeforeTheirLineTime) {
    line_->SetRate(B57600);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x00, 0x00})));
    unit_->SetPacing(true);
    // A 5-byte frame, then 0x19's answer of 3 + 200 + 2 bytes: byte i of the answer cannot
    // be on the tool's side before 5 + i + 1 byte times of 10 bits at 57600 baud.
    const Bytes frame = CommandFrame(0x19, {200});
    ASSERT_EQ(frame.size(), 5U);
    // About 173,611 ns a byte, rounded down so that the bound is never too strict. The last byte
    // (received = 204) is due after 210 byte times, about 36.5 ms.
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / 57600);
    // Taken before the write: a slow machine can only lengthen the measured time, so it cannot
    // make the test fail.
    const auto sent = std::chrono::steady_clock::now();
    line_->Write(frame);
    std::size_t received = 0;
    while (received < 205) {
        // Read singly, so that each byte gets its own time of arrival.
        const Bytes more = line_->Read(1, 1000ms);
        ASSERT_EQ(more.size(), 1U) << "answer ended after " << received << " bytes";
        const auto at = std::chrono::steady_clock::now();
        EXPECT_GE(at - sent, byteTime * static_cast<long>(frame.size() + received + 1))
            << "byte " << received << " came early";
        ++received;
    }
}

TEST_F(AvrLine, TheBootloaderAreaCannotBeProgrammed) {
    const Bytes before = unit_->ReadFlash(0x1F00, 64);
    // Setting the address is allowed, since reading there is; only programming and erasing are
    // refused.
    const std::uint8_t setAddress = Acknowledge(0x04, {0x00, 0x1F});
    ASSERT_TRUE(IsAck(setAddress));
    EXPECT_FALSE(IsAck(Acknowledge(0x68, Bytes(64, 0x00))));
    EXPECT_FALSE(IsAck(Acknowledge(0x24, {0x00, 0x1F})));
    EXPECT_EQ(unit_->ReadFlash(0x1F00, 64), before);
}

TEST_F(AvrLine, PageChecksumsCoverThePageItsEvenAndItsOddBytes) {
    Bytes page(64);
    for (std::size_t i = 0; i < page.size(); ++i) {
        // 37 is odd, so the 64 values are all different, and even positions hold odd values and
        // odd positions even ones. Sums over the wrong bytes would not match.
        page[i] = static_cast<std::uint8_t>(i * 37 + 5);
    }
    unit_->WriteFlash(0x100, page);
    Bytes even;
    Bytes odd;
    for (std::size_t i = 0; i < page.size(); ++i) {
        (i % 2 == 0 ? even : odd).push_back(page[i]);
    }
    ASSERT_TRUE(IsAck(Acknowledge(0x04, {0x00, 0x01})));
    // Three 16-bit checksums, each low byte first: whole page, even bytes, odd bytes.
    const Bytes sums = Ask(0x1B, {0}, 6);
    ASSERT_EQ(sums.size(), 6U);
    EXPECT_EQ(sums[0] | (sums[1] << 8), TestCrc(page));
    EXPECT_EQ(sums[2] | (sums[3] << 8), TestCrc(even));
    EXPECT_EQ(sums[4] | (sums[5] << 8), TestCrc(odd));
}

TEST_F(AvrLine, LeaveEndsTheSessionAndRestartsTheIndex) {
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91);
    // The leave command is itself acknowledged with the old session's index 2; only the frame
    // after it starts again at 1.
    EXPECT_EQ(Acknowledge(0x0F, {0}), 0xF2);
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91);
}

TEST_F(AvrLine, SpeedChangeSwitchesTheLineRateAfterItsAcknowledge) {
    EXPECT_EQ(unit_->LineRate(), 57600);
    EXPECT_EQ(line_->Exchange({0x02, 0x01, 0x01, 0xFF, 0x79}, 1), Bytes{0x91});
    EXPECT_EQ(unit_->LineRate(), 115200);
    // The tool's end keeps its rate throughout, yet this frame is understood: the unit compares
    // rates only when checkLineRate is set, as in PowerStates.
    EXPECT_EQ(Acknowledge(0x0F, {0}), 0xF2);
    EXPECT_EQ(unit_->LineRate(), 57600);
}

TEST_F(AvrLine, CommandLogKeepsTheOrderAndThePlainData) {
    Acknowledge(0x04, {0x40, 0x00});
    Acknowledge(0x68, Bytes(64, 0x5A));
    line_->Write({0xBF});
    // Waits for the ping's acknowledge, so that the unit has dealt with it before the log is read.
    line_->Read(1, 1000ms);
    const auto log = unit_->CommandLog();
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[1].code, 0x68);
    EXPECT_EQ(log[1].data, Bytes(64, 0x5A));
    EXPECT_EQ(log[2].code, 0xBF);
    // Pings stand in the log but not among the command codes.
    EXPECT_EQ(unit_->CommandCodes(), (Bytes{0x04, 0x68}));
}

// Has no SetUp: StartUnit opens the line but leaves the unit off until the test calls PowerOn or
// GoIdle.
class PowerStates : public UnitTest {};

TEST_F(PowerStates, AToolThatDoesNotFollowTheSpeedChangeIsNotUnderstood) {
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega8();
    options.checkLineRate = true;
    StartUnit(options);
    unit_->GoIdle();
    line_->SetRate(B57600);
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91);
    EXPECT_EQ(Acknowledge(0x02, {0x01}), 0xF2);
    // The unit is at 115200 now and the tool still at 57600, so the ping is counted as garbled. No
    // answer is expected, hence the short timeout.
    EXPECT_EQ(line_->Exchange({0xBF}, 1, 150ms), Bytes{});
    EXPECT_EQ(unit_->BytesGarbled(), 1U);
    line_->SetRate(B115200);
    // Index 3 follows 2: the garbled ping used up none.
    EXPECT_EQ(line_->Exchange({0xBF}, 1), Bytes{0xB3});
}

TEST_F(PowerStates, PowerOnAnnouncesAndTheAnswerToItIsNotAcknowledged) {
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega8();
    StartUnit(options);
    unit_->PowerOn();
    EXPECT_EQ(line_->Read(1, 1000ms), Bytes{0xEF});
    line_->Write({0xBF});
    // The log shows when the ping was taken in; draining earlier could meet a unit that still
    // announces.
    ASSERT_TRUE(unit_->WaitForLog([](const auto& log) { return !log.empty(); }, 1000ms));
    // Announcement bytes sent before the 0xBF arrived may still come; nothing else.
    for (std::uint8_t byte : line_->Drain(60ms)) {
        EXPECT_EQ(byte, 0xEF);
    }
    EXPECT_EQ(unit_->State(), SimulatedUnit::PowerState::Idle);
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91); // the first acknowledge carries index 1
    EXPECT_EQ(line_->Drain(100ms), Bytes{});
}

TEST_F(PowerStates, AnnouncementEndsInTheSilentStateThatAnswersPolls) {
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega8();
    options.announceDuration = 100ms;
    StartUnit(options);
    unit_->PowerOn();
    EXPECT_FALSE(line_->Read(1, 500ms).empty());
    // Each announcement restarts the 100 ms of quiet, so this returns only after the announcing
    // has ended.
    line_->Drain(100ms);
    EXPECT_EQ(unit_->State(), SimulatedUnit::PowerState::Idle);
    EXPECT_EQ(line_->Drain(200ms), Bytes{});
    line_->Write({0xBF});
    // In the silent state a ping is acknowledged, unlike one that ends the announcement.
    EXPECT_EQ(line_->Read(1, 1000ms), Bytes{0x91});
}

TEST_F(PowerStates, AUnitThatIsOffAnswersNothing) {
    SimulatedUnit::Options options;
    StartUnit(options);
    // Start() only brings up the terminal; the writes below succeed, but nothing may answer them.
    EXPECT_EQ(unit_->State(), SimulatedUnit::PowerState::Off);
    line_->Write({0xBF});
    line_->Write(CommandFrame(0x00, {0}));
    EXPECT_EQ(line_->Drain(150ms), Bytes{});
}

} // namespace
} // namespace tarnwick::unitsim::test
