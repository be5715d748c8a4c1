/*
 * Runs the head-read job against a simulated unit and checks both ends of the exchange. A test
 * picks a unit identity, connects, and runs RequestReadHead through RunJob, which gives 0 for
 * success and 1 for a failed job. What the link decoded is then read from Head(), Image() and
 * State(), and what travelled on the line from the unit's command log. An identity has to be
 * altered before Connect, while flash and fuse bytes can be changed on the running unit between
 * two jobs.
 */
#include "unit_link.h"

#include "link/device_head_values.h"
#include "link/job_codes.h"

#include <algorithm>

namespace tarnwick::jobs_test {
namespace {

using IdentifyTest = UnitLinkTest;

TEST_F(IdentifyTest, AvrWithOneByteHeadAnswer) {
    Connect(UnitIdentity::Atmega8());
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    const DeviceHead& head = link_->Head();
    EXPECT_EQ(head.Family, ProcessorFamily::Avr);
    // The start of the last 256 bytes of an 8 KB flash: 0x2000 - 0x100.
    EXPECT_EQ(head.MemoryTop, 0x1F00);
    EXPECT_EQ(head.HwTableStatus, 0);
    EXPECT_EQ(head.ProcessorName, "(Atmel) ATMega8");
    EXPECT_EQ(head.PageSize, 64);
    EXPECT_EQ(head.BootloaderStart, 0x2000 - 4 * 256);
    // The image ends 48 bytes below the bootloader, where the information block lies: 8192 - 1024
    // - 48 = 7120 bytes.
    EXPECT_EQ(link_->Image().Length, 0x2000U - 4 * 256 - 48);
    // The head table is read from the last six bytes with two-byte addresses:
    // 04 02 FA 1F, fetch, address again, read 6 bytes from the page buffer.
    std::vector<SimulatedUnit::LoggedCommand> frames;
    for (const auto& entry : unit_->CommandLog()) {
        // Frames sent before the first head command are dropped; once it has been found, whatever
        // follows is kept in order.
        if (entry.code == 0x01 || !frames.empty()) {
            frames.push_back(entry);
        }
    }
    // Stops the test here, as the lines below index up to frames[4].
    ASSERT_GE(frames.size(), 5U);
    const Bytes codes{frames[0].code, frames[1].code, frames[2].code, frames[3].code,
                      frames[4].code};
    EXPECT_EQ(codes, (Bytes{0x01, 0x04, 0x10, 0x04, 0x09}));
    // Low byte first: 0x2000 - 6 = 0x1FFA.
    EXPECT_EQ(frames[1].data, (Bytes{0xFA, 0x1F}));
    EXPECT_EQ(frames[3].data, (Bytes{0xFA, 0x1F}));
    EXPECT_EQ(frames[4].data, (Bytes{0x06}));
}

TEST_F(IdentifyTest, AvrWithTwoByteHeadAnswerUsesThreeByteAddresses) {
    Connect(UnitIdentity::Atmega128());
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().MemoryTop, 0x1FF00);
    EXPECT_EQ(link_->Head().ProcessorName, "(Atmel) ATMega128");
    const auto log = unit_->CommandLog();
    bool sawHeadAddress = false;
    for (const auto& entry : log) {
        // The table lies at 0x20000 - 6 = 0x1FFFA, which no longer fits into two bytes, so the
        // third one carries the 0x01.
        if (entry.code == 0x04 && entry.data == Bytes{0xFA, 0xFF, 0x01}) {
            sawHeadAddress = true;
        }
    }
    EXPECT_TRUE(sawHeadAddress);
}

TEST_F(IdentifyTest, DsPicHeadPlacesTheInformationBlockBelowTheBootloader) {
    UnitIdentity id = UnitIdentity::DsPic30F4011();
    id.flashSize = 0x10000; // FlashPages 0x0100
    // 16 pages of 256 bytes put the bootloader at 0x10000 - 0x1000 = 0xF000. The information block
    // starts 44 bytes below, at 0xEFD4 = 61396, which is the image length and the address looked
    // for in the log.
    id.bootloaderPages = 16;
    // With this device id and subcode the head has to name a dsPIC30F3011, although the identity
    // began as a DsPic30F4011.
    id.deviceId = 0x0241;
    id.processorSubcode = 0x14;
    Connect(id);
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    const DeviceHead& head = link_->Head();
    EXPECT_EQ(head.Family, ProcessorFamily::DsPic);
    EXPECT_EQ(head.MemoryTop, 0x10000);
    EXPECT_EQ(link_->Image().Length, 61396U);
    EXPECT_EQ(head.ProcessorName, "(Microchip) dsPIC30F3011 (iddev:0x0241)");
    EXPECT_EQ(head.PageSize, 128);
    bool sawInfoAddress = false;
    for (const auto& entry : unit_->CommandLog()) {
        if (entry.code == 0x04 && entry.data == Bytes{0xD4, 0xEF, 0x00}) {
            sawInfoAddress = true;
        }
    }
    EXPECT_TRUE(sawInfoAddress); // 3-byte addresses: the memory is larger than 0xFFFF
}

// The family and bootloader version given to the unit, with the command set and line rate expected
// after the head read.
struct SpeedCase {
    UnitFamily family;
    std::uint8_t version;
    int commandSet;
    long rate;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter. The
// version is widened to int because a std::uint8_t would be written as a character.
void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << "family " << static_cast<int>(c.family) << " version " << int{c.version};
}

class CommandSetTest : public UnitLinkTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(CommandSetTest, CommandSetAndSpeedChange) {
    const SpeedCase c = GetParam();
    UnitIdentity id = c.family == UnitFamily::Sh2     ? UnitIdentity::Sh7047()
                      : c.family == UnitFamily::DsPic ? UnitIdentity::DsPic30F4011()
                                                      : UnitIdentity::Atmega128();
    // Set before Connect, so that the first head read already meets this version.
    id.bootloaderVersion = c.version;
    Connect(id);
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().CommandSet, c.commandSet);
    EXPECT_EQ(unit_->LineRate(), c.rate);
    const Bytes codes = unit_->CommandCodes();
    // Command 0x05 goes out once when a command set is in use and not at all for set 0. The codes
    // were copied before the second head read, so that one cannot add to the count.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x05), c.commandSet != 0 ? 1 : 0);
    // The connection keeps working at the new rate.
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
}

// Version 0x1A gives set 6 on SH-2 and 5 on the other two families, 0x08 gives set 4 on all three,
// and 0x01 gives set 0. The dsPIC stays at 57600 with either version tried.
INSTANTIATE_TEST_SUITE_P(Families, CommandSetTest,
                         ::testing::Values(SpeedCase{UnitFamily::Sh2, 0x1A, 6, 115200},
                                           SpeedCase{UnitFamily::DsPic, 0x1A, 5, 57600},
                                           SpeedCase{UnitFamily::Avr, 0x1A, 5, 115200},
                                           SpeedCase{UnitFamily::Avr, 0x08, 4, 115200},
                                           SpeedCase{UnitFamily::Sh2, 0x08, 4, 115200},
                                           SpeedCase{UnitFamily::DsPic, 0x08, 4, 57600},
                                           SpeedCase{UnitFamily::Avr, 0x01, 0, 57600}));

TEST_F(IdentifyTest, Sh2SendsCommand07AndKeepsItsLock) {
    Connect(UnitIdentity::Sh7047());
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    const DeviceHead& head = link_->Head();
    EXPECT_EQ(head.Family, ProcessorFamily::Sh2);
    EXPECT_EQ(head.ProcessorName, "(Renesas SH-2) sh7047");
    EXPECT_EQ(link_->Image().Length, 0x40000U);
    EXPECT_EQ(head.FuseBytes[0], 0x80);
    EXPECT_EQ(head.Locked, 1);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x07), codes.end());
}

TEST_F(IdentifyTest, AvrFuseExamples) {
    UnitIdentity id = UnitIdentity::Atmega328();
    id.fuses = {0xE6, 0xFC, 0xFC, 0xD9};
    Connect(id);
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().FuseErrors, 0x00);
    EXPECT_EQ(link_->Head().Locked, 1);
    // Changed on the connected unit, so the second read must fetch the fuses again. Against the
    // first set, index 1 goes from 0xFC to 0xFF and index 3 from 0xD9 to 0x99; the error bits
    // become 0x05 and the lock is gone.
    unit_->SetFuseBytes({0xE6, 0xFF, 0xFC, 0x99});
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().FuseErrors, 0x05);
    EXPECT_EQ(link_->Head().Locked, 0);
}

TEST_F(IdentifyTest, CorruptedHeadsEndTheJobAfterFourReads) {
    struct Case {
        Bytes table;
        const char* trace;
        int status;
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "HW table is empty", 255},
        {{0x0A, 33, 0x23, 0x01, 0x00, 0x07}, "HW table is corrupted", 8},
    };
    Connect(UnitIdentity::Atmega128());
    // Both tables are tried on one connection, so the second case also shows that a failed job
    // leaves the link usable.
    for (const Case& c : cases) {
        // The AVR head table is the last six bytes of the flash.
        unit_->WriteFlash(0x20000 - 6, c.table);
        // Keeps the head reads of the previous case out of the count of four below.
        unit_->ClearCommandLog();
        EXPECT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 1) << c.trace;
        EXPECT_EQ(link_->State().ErrorText, "Read Head - comunication failed...");
        EXPECT_EQ(link_->State().ErrorDetail, c.trace);
        EXPECT_EQ(link_->Head().HwTableStatus, c.status);
        const Bytes codes = unit_->CommandCodes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x01), 4) << c.trace;
    }
}

TEST_F(IdentifyTest, DsPicWithTooLittleFlashIsCorrupted) {
    UnitIdentity id = UnitIdentity::DsPic30F4011();
    // 20 pages of flash less 16 of bootloader leave only 4 pages, 1024 bytes, for the application
    // and the information block. The head is refused with the same status 8 as a corrupted table.
    id.flashSize = 20 * 256;
    id.bootloaderPages = 16;
    Connect(id);
    EXPECT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 1);
    EXPECT_EQ(link_->State().ErrorDetail, "HW table is corrupted");
    EXPECT_EQ(link_->Head().HwTableStatus, 8);
}

} // namespace
} // namespace tarnwick::jobs_test
