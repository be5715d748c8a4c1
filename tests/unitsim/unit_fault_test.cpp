/*
 * Checks that a simulated unit misbehaves on the line in the way a test has asked for. A test
 * fills in a fault, hands it to the unit before sending the frame it should hit, then drives the
 * line and compares the answer bytes and often the flash as well. The index in the acknowledges
 * runs through the whole session, so an expected byte depends on the exchanges before it and shows
 * whether the unit counted an answer.
 */
#include "unit_fixture.h"

#include <numeric>

namespace tarnwick::unitsim::test {
namespace {

using Kind = SimulatedUnit::FaultKind;

class Faults : public UnitTest {
protected:
    void SetUp() override { StartIdle(UnitIdentity::Atmega8()); }

    // Sets the three fields the tests have in common; page, byteIndex, delay and the others keep
    // their defaults until a test changes them. A code of -1 matches any command, pings included,
    // and occurrence counts the matching frames from 1.
    SimulatedUnit::Fault On(Kind kind, int code, int occurrence) const {
        SimulatedUnit::Fault fault;
        fault.kind = kind;
        fault.code = code;
        fault.occurrence = occurrence;
        return fault;
    }
    // A ping is the bare byte 0xBF, with no length or checksum. Its acknowledge uses up an index
    // just as that of a frame does, so an added ping shifts the bytes expected after it.
    void ExpectPing(std::uint8_t ack) {
        line_->Write({0xBF});
        EXPECT_EQ(line_->Read(1, 1000ms), Bytes{ack});
    }
};

TEST_F(Faults, DroppedAcknowledgeOfTheSecondPageWriteStillProgramsIt) {
    unit_->InjectFault(On(Kind::DropAnswerByte, 0x68, 2));
    Bytes page(64);
    std::iota(page.begin(), page.end(), 1);
    EXPECT_EQ(Acknowledge(0x04, {0x00, 0x01}), 0x91);
    EXPECT_EQ(Acknowledge(0x68, page), 0xF2);
    line_->Write(CommandFrame(0x68, page));
    EXPECT_EQ(line_->Read(1, 200ms), Bytes{}); // the acknowledge is lost
    // The first page went to 0x0100 and moved the address on by 64, which gives 0x140 for this
    // one.
    EXPECT_EQ(unit_->ReadFlash(0x140, 64), page);
    // The unit counted the lost answer: the next one carries index 4.
    ExpectPing(0x94);
    EXPECT_EQ(unit_->FaultsFired(), 1);
}

TEST_F(Faults, AFaultCanWaitForACommandAtAGivenPage) {
    SimulatedUnit::Fault fault = On(Kind::DropAnswerByte, 0x68, 1);
    // Occurrence 1 then counts only writes to this page, so the earlier write at 0x1B00 does not
    // use it up.
    fault.page = 0x1BD0; // the page of the information block
    unit_->InjectFault(fault);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x00, 0x1B})));
    EXPECT_TRUE(IsAck(Acknowledge(0x68, Bytes(64, 0x01)))); // page 0x1B00: not this one
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0xD0, 0x1B})));
    // From 0x1BD0, 48 bytes reach exactly to the page end at 0x1C00.
    line_->Write(CommandFrame(0x68, Bytes(48, 0x02)));
    EXPECT_EQ(line_->Read(1, 200ms), Bytes{});
    EXPECT_EQ(unit_->ReadFlash(0x1BD0, 48), Bytes(48, 0x02));
    // The write took effect and only its acknowledge was lost, so the address has to be set again
    // before the repeat.
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0xD0, 0x1B})));
    EXPECT_TRUE(IsAck(Acknowledge(0x68, Bytes(48, 0x03)))); // once only
}

TEST_F(Faults, CorruptedAcknowledgeFailsItsParity) {
    unit_->InjectFault(On(Kind::CorruptAnswerByte, 0x00, 1));
    const std::uint8_t answer = Acknowledge(0x00, {0});
    EXPECT_NE(answer, 0x91);
    // The damaged byte must be in neither table, or a tool could take it for a valid answer.
    for (std::uint8_t valid : kAckByIndex) {
        EXPECT_NE(answer, valid);
    }
    for (std::uint8_t valid : kNackByIndex) {
        EXPECT_NE(answer, valid);
    }
    EXPECT_EQ(Acknowledge(0x00, {0}), 0xF2); // once only
}

TEST_F(Faults, CorruptedMessageByteBreaksItsChecksum) {
    SimulatedUnit::Fault fault = On(Kind::CorruptAnswerByte, 0x19, 1);
    // The answer is three header bytes, eight data bytes and two checksum bytes, so byte 5 falls
    // within the data.
    fault.byteIndex = 5;
    unit_->InjectFault(fault);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x00, 0x00})));
    EXPECT_EQ(line_->Exchange(CommandFrame(0x19, {8}), 13).size(), 13U);
    EXPECT_EQ(Ask(0x19, {8}, 8), unit_->ReadFlash(0, 8));
    // The corrupted one did not pass the test's checksum check.
    unit_->ClearFaults();
    // Occurrences are counted from the injection on, so the next 0x19 is the first again although
    // two were answered before.
    unit_->InjectFault(fault);
    EXPECT_EQ(Ask(0x19, {8}, 8), Bytes{});
}

TEST_F(Faults, DroppedMessageByteLeavesItShort) {
    SimulatedUnit::Fault fault = On(Kind::DropAnswerByte, 0x01, 1);
    fault.byteIndex = -1;
    unit_->InjectFault(fault);
    // One data byte makes an answer of six: three of header, one of data and two of checksum. The
    // read ends by its time limit with one missing.
    const Bytes answer = line_->Exchange(CommandFrame(0x01, {0}), 6, 200ms);
    EXPECT_EQ(answer.size(), 5U);
}

TEST_F(Faults, NackedCommandIsNotRun) {
    unit_->InjectFault(On(Kind::Nack, 0x24, 1));
    unit_->WriteFlash(0x40, Bytes(64, 0x11));
    // 0x80 is the NACK of index 0, since nothing was acknowledged yet. The retry gets index 1, so
    // a NACK uses up no index.
    EXPECT_EQ(Acknowledge(0x24, {0x40, 0x00}), 0x80);
    EXPECT_EQ(unit_->ReadFlash(0x40, 64), Bytes(64, 0x11));
    EXPECT_EQ(Acknowledge(0x24, {0x40, 0x00}), 0x91);
    EXPECT_EQ(unit_->ReadFlash(0x40, 64), Bytes(64, 0xFF));
}

TEST_F(Faults, UnheardFrameIsNeitherRunNorAnswered) {
    unit_->InjectFault(On(Kind::Unheard, 0x24, 1));
    unit_->WriteFlash(0x40, Bytes(64, 0x11));
    line_->Write(CommandFrame(0x24, {0x40, 0x00}));
    EXPECT_EQ(line_->Read(1, 200ms), Bytes{});
    EXPECT_EQ(unit_->ReadFlash(0x40, 64), Bytes(64, 0x11));
    // Nothing was counted: the next answer carries the first index.
    ExpectPing(0x91);
    EXPECT_EQ(unit_->FaultsFired(), 1);
}

TEST_F(Faults, LateAnswerComesAfterItsDelay) {
    SimulatedUnit::Fault fault = On(Kind::LateAnswer, 0xBF, 1);
    fault.delay = 400ms;
    unit_->InjectFault(fault);
    line_->Write({0xBF});
    EXPECT_EQ(line_->Read(1, 150ms), Bytes{});
    // No second ping was sent: this is the answer to the first one, held back for 400 ms.
    EXPECT_EQ(line_->Read(1, 1000ms), Bytes{0x91});
}

TEST_F(Faults, GarbageComesBeforeTheAnswer) {
    SimulatedUnit::Fault fault = On(Kind::Garbage, -1, 2);
    fault.garbage = {0x12, 0x34};
    unit_->InjectFault(fault);
    ExpectPing(0x91);
    line_->Write({0xBF});
    EXPECT_EQ(line_->Read(3, 1000ms), (Bytes{0x12, 0x34, 0xF2}));
}

TEST_F(Faults, DisappearingClosesTheLineAfterTheGivenFrame) {
    SimulatedUnit::Fault fault = On(Kind::Disappear, -1, 2);
    fault.byteIndex = 3; // in the middle of the second answer
    unit_->InjectFault(fault);
    EXPECT_EQ(Acknowledge(0x00, {0}), 0x91);
    const Bytes partial = line_->Exchange(CommandFrame(0x01, {0}), 6, 300ms);
    EXPECT_EQ(partial.size(), 3U);
    EXPECT_FALSE(unit_->Running());
    // The tool's side now reads end of file or an error: the device is gone.
    line_->Write({0xBF});
    EXPECT_EQ(line_->Read(1, 100ms), Bytes{});
}

TEST_F(Faults, APageReadsBackWrongOnce) {
    Bytes page(64, 0x3C);
    unit_->WriteFlash(0x80, page);
    unit_->ReadBackWrongOnce(0x80);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0x80, 0x00})));
    const Bytes first = Ask(0x19, {64}, 64);
    ASSERT_EQ(first.size(), 64U);
    EXPECT_NE(first, page);
    // Both reads use the address set once above, so this relies on a read not moving it.
    EXPECT_EQ(Ask(0x19, {64}, 64), page);
    // Checksums see the wrong byte as well.
    unit_->ReadBackWrongOnce(0x80);
    const Bytes wrong = Ask(0x1B, {0}, 6);
    const Bytes right = Ask(0x1B, {0}, 6);
    EXPECT_NE(wrong, right);
    EXPECT_EQ(right[0] | (right[1] << 8), TestCrc(page));
}

TEST_F(Faults, AFaultArmedByACommandCountsFromThatCommandOn) {
    // The third exchange from the first 0x00 on: pings before it do not count.
    SimulatedUnit::Fault fault = On(Kind::Nack, -1, 3);
    fault.armedBy = 0x00;
    unit_->InjectFault(fault);
    ExpectPing(0x91);
    ExpectPing(0xF2);
    // The 0x00 with index 3 is exchange one, the ping with index 4 is two, and the next ping is
    // three and gets the NACK.
    EXPECT_EQ(Acknowledge(0x00, {0}), 0xB3);
    ExpectPing(0x94);
    ExpectPing(0xC4); // the NACK carries the last index sent
    ExpectPing(0xD5);
    EXPECT_EQ(unit_->FaultsFired(), 1);
}

TEST_F(Faults, FaultRepeatsForItsCountOfOccurrences) {
    SimulatedUnit::Fault fault = On(Kind::Nack, 0xBF, 2);
    // Pings 2 and 3 are refused. The index stands still meanwhile, so both carry index 1 (0xC1)
    // and ping 4 goes on with index 2 (0xF2).
    fault.times = 2;
    unit_->InjectFault(fault);
    ExpectPing(0x91);
    ExpectPing(0xC1);
    ExpectPing(0xC1);
    ExpectPing(0xF2);
}

} // namespace
} // namespace tarnwick::unitsim::test
