/*
 * Checks the simulated unit's EEPROM by three routes. The first fixture drives the two-wire
 * registers over the line as a tool would, the bus tests call the EEPROM model and its register
 * table directly, and the last fixture uses the commands that address the EEPROM themselves.
 * Results are compared with the memory behind the unit, so a transfer is judged by its effect as
 * well as by its answer.
 */
#include "unit_fixture.h"
#include "unitsim/twi_eeprom.h"

#include <thread>

namespace tarnwick::unitsim::test {
namespace {

// Two-wire control values as the tool writes them into TWCR.
constexpr std::uint8_t kStart = 0xE4;
constexpr std::uint8_t kSend = 0x84; // also: receive without acknowledge
// This is kSend plus the acknowledge bit 0x40 (TWEA), which tells the device that another byte is
// wanted.
constexpr std::uint8_t kReceiveAck = 0xC4;
// Both stop values carry the stop bit 0x10 (TWSTO) and differ only in the acknowledge bit.
constexpr std::uint8_t kStopRead = 0xD4;
constexpr std::uint8_t kStopWrite = 0x94;

// An ATmega328 unit: port 0x28, TWBR 0xB8, TWDR 0xBB, TWCR 0xBC. Every register access is
// a single-byte store or load over the line.
class TwoWireEeprom : public UnitTest {
protected:
    static constexpr std::uint8_t kPort = 0x28;
    static constexpr std::uint8_t kTwbr = 0xB8;
    static constexpr std::uint8_t kTwdr = 0xBB;
    static constexpr std::uint8_t kTwcr = 0xBC;

    void SetUp() override {
        SimulatedUnit::Options options;
        options.identity = UnitIdentity::Atmega328();
        // Both low port bits must be set before the EEPROM answers, which is why the tests store
        // to kPort before any transfer.
        options.eepromPullupMask = 0x03;
        StartUnit(options);
        unit_->GoIdle();
    }
    // The address goes low byte first. A failed ASSERT leaves only this helper, not the calling
    // test, so later steps still run.
    void Store(std::uint8_t reg, std::uint8_t value) {
        ASSERT_TRUE(IsAck(Acknowledge(0x04, {reg, 0x00})));
        ASSERT_TRUE(IsAck(Acknowledge(0x0C, {value})));
    }
    // EXPECT is used here because ASSERT cannot stand in a function that returns a value. A
    // missing answer reads as 0, after the failure is recorded where the address was refused.
    std::uint8_t Load(std::uint8_t reg) {
        EXPECT_TRUE(IsAck(Acknowledge(0x04, {reg, 0x00})));
        const Bytes value = Ask(0x0D, {0}, 1);
        return value.empty() ? 0 : value[0];
    }
    // The data register must be filled first, since the store to the control register is what
    // sends its content.
    void SendByte(std::uint8_t value) {
        Store(kTwdr, value);
        Store(kTwcr, kSend);
    }
    // Leaves the transfer open, so the caller can go on with data or with a repeated start. 0xA0
    // selects the device for writing; the memory address follows high byte first, unlike the
    // addresses in line commands.
    void Address(std::uint16_t at) {
        Store(kTwcr, kStart);
        SendByte(0xA0);
        SendByte(static_cast<std::uint8_t>(at >> 8));
        SendByte(static_cast<std::uint8_t>(at & 0xFF));
    }
    // One page transfer: address, data bytes, stop, then the write cycle.
    void WritePage(std::uint16_t at, const Bytes& data) {
        Address(at);
        for (std::uint8_t byte : data) {
            SendByte(byte);
        }
        // The stop starts the write cycle, during which the device ignores new transfers; the
        // pause outlasts it.
        Store(kTwcr, kStopWrite);
        std::this_thread::sleep_for(20ms);
    }
    // The write-direction transfer only sets the memory address. The repeated start then turns the
    // bus round, and 0xA1 selects the same device for reading.
    Bytes ReadRange(std::uint16_t at, std::size_t count) {
        Address(at);
        Store(kTwcr, kStart); // repeated start
        std::this_thread::sleep_for(10ms);
        SendByte(0xA1);
        Bytes bytes;
        for (std::size_t i = 0; i < count; ++i) {
            // The last byte is taken without acknowledge, which tells the device to stop sending.
            // With a count of 1 that is the only byte.
            Store(kTwcr, i + 1 < count ? kReceiveAck : kSend);
            bytes.push_back(Load(kTwdr));
        }
        std::this_thread::sleep_for(10ms);
        Store(kTwcr, kStopRead);
        return bytes;
    }
};

TEST_F(TwoWireEeprom, RangeAcrossAPageBoundaryIsWrittenAsTwoPagesAndReadBack) {
    Store(kPort, 0x03);
    Store(kTwbr, 12);
    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x30 + i * 3);
    }
    // The 40 bytes run from 0x0030 to 0x0057. With 64-byte pages the first 16 end at 0x003F and
    // the other 24 start a new page; sent as one transfer, those 24 would wrap to 0x0000.
    WritePage(0x0030, Bytes(data.begin(), data.begin() + 16));
    WritePage(0x0040, Bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(unit_->ReadEeprom(0x0030, 40), data);
    EXPECT_EQ(unit_->ReadEeprom(0x002F, 1), Bytes{0xFF});
    EXPECT_EQ(ReadRange(0x0030, 40), data);
    EXPECT_EQ(Load(kTwbr), 12);
}

TEST_F(TwoWireEeprom, WithoutPullUpsNoDeviceAnswers) {
    Store(kPort, 0x30); // the other mode's pull-ups: not this unit's pins
    // The assertions in Store still hold here: the line acknowledges the register store even
    // though no device answers on the bus.
    WritePage(0x0000, {1, 2, 3});
    EXPECT_EQ(unit_->ReadEeprom(0, 3), Bytes(3, 0xFF));
    EXPECT_EQ(ReadRange(0x0000, 2), (Bytes{0xFF, 0xFF}));
}

TEST(TwiEepromBus, WritesRollOverInsideTheirPageAndNeedTheWriteCycle) {
    std::vector<std::uint8_t> memory(0x4000, 0xFF);
    TwiEeprom bus({0x28, 0xB8, 0xBB, 0xBC}, memory, std::chrono::milliseconds(5), 0);
    // Time is passed in by hand, so it moves only when the test adds to it, and the 5 ms write
    // cycle can be checked without sleeping.
    auto now = TwiEeprom::Clock::now();
    auto send = [&](std::uint8_t value) {
        bus.Store(0xBB, value, now);
        bus.Store(0xBC, kSend, now);
    };
    auto write = [&](std::uint16_t at, const Bytes& data) {
        bus.Store(0xBC, kStart, now);
        send(0xA0);
        send(static_cast<std::uint8_t>(at >> 8));
        send(static_cast<std::uint8_t>(at & 0xFF));
        for (std::uint8_t byte : data) {
            send(byte);
        }
        bus.Store(0xBC, kStopWrite, now);
    };
    write(0x007E, {1, 2, 3, 4});
    // 0x7E, 0x7F, then back to 0x40 within the 64-byte page.
    EXPECT_EQ(memory[0x7E], 1);
    EXPECT_EQ(memory[0x7F], 2);
    EXPECT_EQ(memory[0x40], 3);
    EXPECT_EQ(memory[0x41], 4);
    EXPECT_EQ(memory[0x80], 0xFF);
    // During the write cycle the device does not acknowledge: this write is lost.
    now += std::chrono::milliseconds(1);
    bus.Store(0xBC, kStart, now);
    send(0xA0);
    EXPECT_EQ(bus.Load(0xB9), 0x20); // status: address not acknowledged
    bus.Store(0xBC, kStopWrite, now);
    // The clock still stands 1 ms into the write cycle, so this write is lost too. Adding 10 ms
    // puts it at 11 ms, and the same write succeeds.
    write(0x0000, {9});
    EXPECT_EQ(memory[0], 0xFF);
    now += std::chrono::milliseconds(10);
    write(0x0000, {9});
    EXPECT_EQ(memory[0], 9);
    // Only the first write and the last one count; the two attempts during the write cycle do not.
    EXPECT_EQ(bus.PageWrites(), 2);
    // A start without stop discards the data sent.
    bus.Store(0xBC, kStart, now);
    send(0xA0);
    send(0);
    send(1);
    send(0x55);
    bus.Store(0xBC, kStart, now);
    bus.Store(0xBC, kStopWrite, now);
    EXPECT_EQ(memory[1], 0xFF);
}

TEST(TwiEepromBus, RegistersByProcessorCode) {
    struct Row {
        int code;
        std::uint16_t port, twbr, twdr, twcr;
    };
    const std::vector<Row> rows{
        {4, 0x35, 0x20, 0x23, 0x56},  {5, 0x35, 0x20, 0x23, 0x56},   {6, 0x35, 0x70, 0x73, 0x74},
        {7, 0x35, 0x70, 0x73, 0x74},  {134, 0x35, 0x70, 0x73, 0x74}, {135, 0x35, 0x70, 0x73, 0x74},
        {21, 0x28, 0xB8, 0xBB, 0xBC}, {39, 0x28, 0xB8, 0xBB, 0xBC},  {22, 0x2B, 0xB8, 0xBB, 0xBC},
        {23, 0x2B, 0xB8, 0xBB, 0xBC},
    };
    for (const Row& row : rows) {
        const auto registers = TwiRegistersOfProcessor(row.code);
        // An ASSERT, because the lines below dereference the optional; the code in the message
        // tells which row failed.
        ASSERT_TRUE(registers.has_value()) << row.code;
        EXPECT_EQ(registers->port, row.port) << row.code;
        EXPECT_EQ(registers->twbr, row.twbr) << row.code;
        EXPECT_EQ(registers->twdr, row.twdr) << row.code;
        EXPECT_EQ(registers->twcr, row.twcr) << row.code;
    }
    EXPECT_FALSE(TwiRegistersOfProcessor(3).has_value());
    EXPECT_FALSE(TwiRegistersOfProcessor(0x0F).has_value());
}

class DirectEeprom : public UnitTest {
protected:
    void SetUp() override {
        SimulatedUnit::Options options;
        options.identity = UnitIdentity::Sh7047(); // version 0x1A: the revision command set
        options.eepromSize = 0x8000;
        StartUnit(options);
        unit_->GoIdle();
    }
};

TEST_F(DirectEeprom, WriteAndReadByCommands0Cand0D) {
    // Here the command carries its own address, low byte first, then the count and the data, so no
    // 0x04 command comes before it.
    Bytes frame{0x30, 0x00, 16};
    for (std::uint8_t i = 0; i < 16; ++i) {
        frame.push_back(static_cast<std::uint8_t>(i * 11));
    }
    EXPECT_TRUE(IsAck(Acknowledge(0x0C, frame)));
    EXPECT_EQ(unit_->ReadEeprom(0x30, 16), Bytes(frame.begin() + 3, frame.end()));
    // The answer repeats the request, then the EEPROM bytes.
    Bytes expected{0x30, 0x00, 6};
    expected.insert(expected.end(), frame.begin() + 3, frame.begin() + 9);
    // Nine bytes are expected: three repeated from the request and six of data.
    EXPECT_EQ(Ask(0x0D, {0x30, 0x00, 6}, 9), expected);
    // A count that disagrees with the frame length is refused.
    EXPECT_FALSE(IsAck(Acknowledge(0x0C, {0x00, 0x00, 5, 1, 2})));
}

TEST_F(DirectEeprom, UnitsWithoutTheRevisionSetRefuseThem) {
    // Replaces the unit that SetUp started.
    StartIdle(UnitIdentity::Atmega128());
    EXPECT_FALSE(IsAck(Acknowledge(0x0C, {0x00, 0x00, 1, 0x42})));
    EXPECT_EQ(line_->Exchange(CommandFrame(0x0D, {0x00, 0x00, 4}), 1).size(), 1U);
    // The refused write must leave the memory erased.
    EXPECT_EQ(unit_->ReadEeprom(0, 1), Bytes{0xFF});
}

} // namespace
} // namespace tarnwick::unitsim::test
