#include "front/present/unit_information.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using tarnwick::DeviceHead;
using tarnwick::ProcessorFamily;

// An identified AVR unit: head table bytes as the unit keeps them (bootloader version,
// bootloader pages, key low, key high, customer version, processor code).
DeviceHead AvrHead(std::array<std::uint8_t, 6> table) {
    DeviceHead head;
    head.AvrHeadTable = table;
    head.Family = ProcessorFamily::Avr;
    // Status 0 means the head table is valid; with -1, 8 or 255 the hardware texts come out empty.
    head.HwTableStatus = 0;
    head.CommandSet = 1;
    head.ProcessorName = "ATMega128";
    head.PageSize = 256;
    head.HardwareName = "ZX-4";
    // A block full of 0xFF with state 255 is a unit without firmware, shown as ---EMPTY---. Tests
    // of the firmware group overwrite both.
    head.FirmwareInfo.fill(0xFF);
    head.FirmwareState = 255;
    return head;
}

// A dsPIC or SH-2 unit: flash pages (2 bytes), bootloader version, bootloader pages, key
// (2 bytes), reserved, customer version, processor code, subcode, device id (2), reserved.
DeviceHead WideHead(ProcessorFamily family, std::array<std::uint8_t, 14> table) {
    DeviceHead head;
    head.WideHeadTable = table;
    head.Family = family;
    head.HwTableStatus = 0;
    head.CommandSet = 1;
    head.ProcessorName = family == ProcessorFamily::DsPic ? "dsPIC30F6014" : "SH7047";
    head.PageSize = family == ProcessorFamily::DsPic ? 192 : 256;
    head.HardwareName = "W-2";
    head.FirmwareInfo.fill(0xFF);
    head.FirmwareState = 255;
    return head;
}

TEST(UnitInformation, AvrProcessorLineWithLockByteFC) {
    // The key is stored low byte first, so 0x34, 0x12 reads as 0x1234. Four bootloader pages of
    // 256 bytes give the 1024 bytes expected below.
    DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
    // Index 1 is the lock byte. 0xFC is 1111_1100: bits 5-4 and bits 3-2 are both 11, which is
    // mode 1 for BLB1 and BLB0, and bits 1-0 are 00, which is LB mode 3.
    head.FuseBytes = {0xE6, 0xFC, 0xFF, 0xD9};
    const auto info = tarnwick::ComputeUnitInformation(head);
    EXPECT_EQ(info.EditProcessor,
              "0x07 - ATMega128 /pagesize: 256/  (Lock fuse:BLB1=1  BLB0=1   LB=3)"
              "[0-FL]1110_0110  [1-Lock]1111_1100  [2-FE]1111_1111  [3-FH]1101_1001  ");
    EXPECT_EQ(info.EditCustomer, "0x05 - '5'");
    EXPECT_EQ(info.EditHWKey, "0x1234 - ZX-4");
    EXPECT_EQ(info.EditBLlen, "1024 bytes");
    EXPECT_EQ(info.EditBLver, "0x12 (ADVANCED command set)");
    EXPECT_FALSE(info.EditBLverHighSpeed);
}

// Each row splits the lock byte into three two-bit fields. 0xDE is 1101_1110: bits 5-4 are 01
// (BLB1 mode 4), bits 3-2 are 11 (BLB0 mode 1) and bits 1-0 are 10 (LB mode 2).
TEST(UnitInformation, LockModesOfOtherLockBytes) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0xFF, "BLB1=1  BLB0=1   LB=1"},
        {0xCF, "BLB1=3  BLB0=1   LB=1"}, // bits 5-4 cleared: the upload's lock
        {0xDE, "BLB1=4  BLB0=1   LB=2"},
        {0xE1, "BLB1=2  BLB0=3   LB=0"},
    };
    for (const auto& [lock, modes] : cases) {
        DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
        head.FuseBytes[1] = lock;
        const auto info = tarnwick::ComputeUnitInformation(head);
        EXPECT_NE(info.EditProcessor.find("(Lock fuse:" + modes + ")"), std::string::npos)
            << info.EditProcessor;
    }
}

// Versions 0 to 9 show as their digit and 200 (0xC8) to 225 (0xE1) as 'A' to 'Z'. 0x0A and 0xC7
// are the values just outside those ranges and give a question mark.
TEST(UnitInformation, CustomerVersionTexts) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0x05, "0x05 - '5'"}, {0xC8, "0xc8 - 'A'"}, {0xE1, "0xe1 - 'Z'"},
        {0x00, "0x00 - '0'"}, {0x0A, "0x0a - '?'"}, {0xC7, "0xc7 - '?'"},
    };
    for (const auto& [customer, text] : cases) {
        const auto info =
            tarnwick::ComputeUnitInformation(AvrHead({0x12, 0x04, 0x34, 0x12, customer, 0x07}));
        EXPECT_EQ(info.EditCustomer, text);
    }
}

// The value 4 in the command set is the high-speed bit: 5 is 4 + 1 (ADVANCED) and 6 is 4 + 2
// (ADVANCED REV). The flag follows that bit alone, so sets 4 and 7 raise it although they have no
// name.
TEST(UnitInformation, CommandSetNamesAndHighSpeedColour) {
    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a row read left to right
    const struct {
        int commandSet;
        std::string text;
        bool highSpeed;
    } cases[] = {
        {0, "0x12 (BASIC command set)", false},
        {2, "0x12 (ADVANCED REV command set)", false},
        {4, "0x12 (unknown command set)", true}, // high-speed bit on the basic set
        {5, "0x12 (ADVANCED HS command set)", true},
        {6, "0x12 (ADVANCED REV HS command set)", true},
        {7, "0x12 (unknown command set)", true},
    };
    for (const auto& c : cases) {
        DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
        head.CommandSet = c.commandSet;
        const auto info = tarnwick::ComputeUnitInformation(head);
        EXPECT_EQ(info.EditBLver, c.text);
        EXPECT_EQ(info.EditBLverHighSpeed, c.highSpeed) << c.commandSet;
    }
}

TEST(UnitInformation, CalibrationOfKey1088) {
    const struct {
        std::uint8_t calibration;
        std::uint8_t check;
        std::string text;
    } cases[] = {
        {0x5A, 0xA5, "0x1088 - ZX-4 (calib=90)"},        {0x01, 0xFE, "0x1088 - ZX-4 (calib=1)"},
        {0x00, 0xFF, "0x1088 - ZX-4 (not valid calib)"}, // 0 is no calibration
        {0xFF, 0x00, "0x1088 - ZX-4 (not valid calib)"}, // nor is 255
        {0x5A, 0x5A, "0x1088 - ZX-4 (not valid calib)"}, // check byte not the complement
    };
    for (const auto& c : cases) {
        DeviceHead head = AvrHead({0x12, 0x04, 0x88, 0x10, 0x05, 0x07});
        // Byte 29 holds the calibration and byte 27 its bitwise complement: 0x5A goes with 0xA5
        // and is shown in decimal as 90. Even with a matching complement, 0 and 255 are refused.
        head.FirmwareInfo[29] = c.calibration;
        head.FirmwareInfo[27] = c.check;
        EXPECT_EQ(tarnwick::ComputeUnitInformation(head).EditHWKey, c.text);
    }
    // Only AVR units of that key show it.
    DeviceHead dspic = WideHead(ProcessorFamily::DsPic, {0x00, 0x01, 0x12, 16, 0x88, 0x10, 0, 0x05,
                                                         0x60, 0x01, 0, 0, 0, 0});
    // This block is still all 0xFF, which on an AVR unit of the same key would add "(not valid
    // calib)". The plain text therefore shows that the family is tested too.
    EXPECT_EQ(tarnwick::ComputeUnitInformation(dspic).EditHWKey, "0x1088 - W-2");
}

TEST(UnitInformation, DsPicAndSh2Lines) {
    DeviceHead dspic = WideHead(ProcessorFamily::DsPic, {0x00, 0x01, 0x12, 16, 0x34, 0x12, 0, 0xC9,
                                                         0x60, 0x01, 0, 0, 0, 0});
    // GCP is bit 1 and GWRP is bit 0, so 0x02 reads as GCP=1, GWRP=0.
    dspic.FuseBytes[10] = 0x02;
    auto info = tarnwick::ComputeUnitInformation(dspic);
    EXPECT_EQ(info.EditProcessor,
              "0x60(0x01) - dsPIC30F6014 /pagesize: 192/  (Lock fuse:GCP=1  GWRP=0)");
    EXPECT_EQ(info.EditCustomer, "0xc9 - 'B'");
    // The flash size is 0x0100 = 256 pages, low byte first. The bootloader takes 16 of them, 6.25
    // %, shown as 6.
    EXPECT_EQ(info.EditBLlen, "2048 words (6%)");

    DeviceHead sh2 = WideHead(ProcessorFamily::Sh2,
                              {0x00, 0x02, 0x1A, 8, 0x34, 0x12, 0, 0x05, 0x80, 0x03, 0, 0, 0, 0});
    sh2.CommandSet = 6;
    // Bit 7 decides the text. 0x7F, tried further down, has all the other bits set and still reads
    // as DISABLED.
    sh2.FuseBytes[0] = 0x80;
    info = tarnwick::ComputeUnitInformation(sh2);
    EXPECT_EQ(info.EditProcessor, "0x80(0x03) - SH7047 /pagesize: 256/  (Flash write enabled)");
    // 8 of 0x0200 = 512 pages are 1.56 %. The expected 1 shows that the percentage is cut off, not
    // rounded.
    EXPECT_EQ(info.EditBLlen, "2048 bytes (1%)");
    EXPECT_EQ(info.EditBLver, "0x1a (ADVANCED REV HS command set)");
    sh2.FuseBytes[0] = 0x7F;
    EXPECT_EQ(tarnwick::ComputeUnitInformation(sh2).EditProcessor,
              "0x80(0x03) - SH7047 /pagesize: 256/  (Flash write DISABLED !)");

    // A head without a flash size: no percentage can be computed.
    DeviceHead noFlash = WideHead(
        ProcessorFamily::DsPic, {0x00, 0x00, 0x12, 0, 0x34, 0x12, 0, 0x05, 0x60, 0x01, 0, 0, 0, 0});
    EXPECT_EQ(tarnwick::ComputeUnitInformation(noFlash).EditBLlen, "0 words (?%)");
}

TEST(UnitInformation, HardwareTextsEmptyWithoutValidHeadTable) {
    for (int status : {-1, 8, 255}) {
        DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
        head.HwTableStatus = status;
        // As an int, -1 has all bits set, the high-speed bit among them, so the flag stays false
        // only if an unusable head is caught before that bit is tested.
        head.CommandSet = -1;
        const auto info = tarnwick::ComputeUnitInformation(head);
        EXPECT_EQ(info.EditProcessor + info.EditCustomer + info.EditHWKey + info.EditBLlen +
                      info.EditBLver,
                  "")
            << status;
        EXPECT_FALSE(info.EditBLverHighSpeed) << status;
    }
}

// 1000000000 seconds is 01:46:40 on 9 September 2001 in UTC, so the time zone is fixed first and
// tzset makes the C library take it over.
TEST(UnitInformation, FirmwareGroupOfACorrectBlock) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
    // Version mark 190415B+, programmed at 1000000000, serial 190908-070605-0005a.
    const std::array<std::uint8_t, 18> tail = {0xC2, 15, 4, 19, 0x00, 0xCA, 0x9A, 0x3B, 0x5A,
                                               0x00, 5,  6, 7,  8,    9,    19,   0xFF, 0xA5};
    // The tail fills bytes 30 to 47. 0xC2 is 'B' (0x42) with the top bit set, shown as "B+",
    // followed by day, month and year. The next four bytes are 0x3B9ACA00 = 1000000000, low byte
    // first. Then come 0x005A, the end of the serial number, and its second, minute, hour, day,
    // month and year.
    std::copy(tail.begin(), tail.end(), head.FirmwareInfo.begin() + 30);
    head.FirmwareState = 0;
    auto info = tarnwick::ComputeUnitInformation(head);
    EXPECT_EQ(info.LabelSetInfo, "---CORRECT---");
    EXPECT_TRUE(info.FirmwareEditsVisible);
    EXPECT_EQ(info.EditBoot, "Go to run (stable HEX loaded)");
    EXPECT_EQ(info.EditSN, "190908-070605-0005a");
    EXPECT_EQ(info.EditLastProg, "09.09.2001-01:46:40");
    EXPECT_EQ(info.EditVerHex, "190415B+");

    // Byte 47 is the mark of a stable image: 0xA5 lets the unit run, 0xFF keeps it in the
    // bootloader. The block state remains 0, so the group is still filled.
    head.FirmwareInfo[47] = 0xFF;
    EXPECT_EQ(tarnwick::ComputeUnitInformation(head).EditBoot, "Stay in boot (no stable HEX)");
}

TEST(UnitInformation, FirmwareGroupHiddenUnlessCorrect) {
    const std::pair<int, std::string> cases[] = {
        {255, "---EMPTY---"},      {-1, "---unknown---"},    {1, "---CORRUPTED---"},
        {0x1F, "---CORRUPTED---"}, {254, "---CORRUPTED---"},
    };
    for (const auto& [state, label] : cases) {
        DeviceHead head = AvrHead({0x12, 0x04, 0x34, 0x12, 0x05, 0x07});
        // With this mark EditBoot would have a text to show, so the empty strings below result
        // from the state.
        head.FirmwareInfo[47] = 0xA5;
        head.FirmwareState = state;
        const auto info = tarnwick::ComputeUnitInformation(head);
        EXPECT_EQ(info.LabelSetInfo, label);
        EXPECT_FALSE(info.FirmwareEditsVisible) << state;
        EXPECT_EQ(info.EditBoot + info.EditSN + info.EditLastProg + info.EditVerHex, "") << state;
    }
}

} // namespace
