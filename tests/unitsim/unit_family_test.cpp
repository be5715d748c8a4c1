/*
 * Checks how simulated units of the AVR, dsPIC and SH-2 families differ behind one command set:
 * head answers, information blocks, fuses, start vectors, checksums, commits and page sizes. A
 * test starts a unit from an identity, speaks to it through line commands and compares the answers
 * with known bytes or with the unit's own flash. Several tests start one unit after another, so
 * state does not carry over between families.
 */
#include "unit_fixture.h"

#include <numeric>

namespace tarnwick::unitsim::test {
namespace {

class Families : public UnitTest {
public:
    // Reads flash through the unit's page buffer: set the address, fetch the page, set the address
    // again so that the read starts there, then read. A refused step gives an empty result, which
    // the caller's comparison reports. A count of 256 is sent as 0.
    Bytes Block(const Bytes& address, std::size_t count) {
        if (!IsAck(Acknowledge(0x04, address)) || !IsAck(Acknowledge(0x10, {0})) ||
            !IsAck(Acknowledge(0x04, address))) {
            return {};
        }
        return Ask(0x09, {static_cast<std::uint8_t>(count & 0xFF)}, count);
    }
};

// The length of head is also the number of bytes the test asks for.
struct HeadCase {
    const char* preset;
    Bytes head;
};

TEST_F(Families, ReadHeadAnswersOfEachFamily) {
    // For the two smaller AVR units the byte equals the high byte of half the block address:
    // 0x1F00 / 2 is 0x0F80, 0x7F00 / 2 is 0x3F80. The two-byte answer is 0x1FF00 shifted right by
    // 8, 0x1FF, low byte first.
    const std::vector<HeadCase> cases{
        {"atmega8", {0x0F}},         // 8 KB: last block at 0x1F00
        {"atmega328", {0x3F}},       // 32 KB: 0x7F00
        {"atmega128", {0xFF, 0x01}}, // 128 KB: 0x1FF00, two bytes
        // dsPIC and SH-2: flash pages, version, bootloader pages, key, reserved,
        // customer, processor, subcode, device id, reserved.
        {"dspic30f4011",
         {0x00, 0x01, 0x02, 0x10, 0x23, 0x01, 0xFF, 0x00, 0x72, 0x24, 0x01, 0x01, 0xFF, 0xFF}},
        {"sh7047",
         {0x00, 0x04, 0x1A, 0x10, 0x23, 0x01, 0xFF, 0x00, 0x82, 0x47, 0x00, 0x00, 0xFF, 0xFF}},
    };
    for (const HeadCase& c : cases) {
        StartIdle(*UnitIdentity::Preset(c.preset));
        EXPECT_EQ(Ask(0x01, {0}, c.head.size()), c.head) << c.preset;
    }
}

TEST_F(Families, AvrHeadTableSitsInTheLastSixBytesOfFlash) {
    StartIdle(UnitIdentity::Atmega128());
    // 0x1FFFA needs three address bytes.
    EXPECT_EQ(Block({0xFA, 0xFF, 0x01}, 6), (Bytes{0x0A, 0x08, 0x23, 0x01, 0x00, 0x07}));
    // 8 KB end at 0x2000, so the table starts at 0x1FFA and two address bytes are enough.
    StartIdle(UnitIdentity::Atmega8());
    EXPECT_EQ(Block({0xFA, 0x1F}, 6), (Bytes{0x0A, 0x04, 0x23, 0x01, 0x00, 0x03}));
}

TEST_F(Families, InformationBlockLiesWhereEachFamilyKeepsIt) {
    // Only a few offsets differ from erased flash, so a block that is shifted or packed wrongly
    // shows at once.
    Bytes info(48, 0xFF);
    info[30] = 0xC1;
    info[31] = 15;
    info[34] = 0x00;
    info[35] = 0xCA;
    info[46] = 0x00;
    info[47] = 0xA5;

    StartIdle(UnitIdentity::Atmega8());
    unit_->SetFirmwareInfo(info);
    // 8 KB, 1 KB bootloader: the block is the 48 bytes below 0x1C00.
    EXPECT_EQ(unit_->InfoAddress(), 0x1BD0U);
    EXPECT_EQ(Block({0xD0, 0x1B}, 48), info);

    StartIdle(UnitIdentity::DsPic30F4011());
    unit_->SetFirmwareInfo(info);
    // The application size below is the same number, 61396 being 0xEFD4: the application may fill
    // flash up to the block. The 44 bytes of the block end at 0xF000.
    EXPECT_EQ(unit_->InfoAddress(), 0xEFD4U);
    EXPECT_EQ(unit_->ApplicationSize(), 61396U);
    // This family stores the block as 11 groups of four bytes, two of them data. Group g holds
    // offsets 26 + 2g and the next, so group 10 starts at byte 40 and holds 46 and 47.
    const Bytes form = Block({0xD4, 0xEF}, 44);
    ASSERT_EQ(form.size(), 44U);
    // Groups of two data bytes, then 0xFF and 0x00: group 2 holds offsets 30-31, group
    // 4 the low half of the time, group 10 offsets 46-47.
    EXPECT_EQ(Bytes(form.begin() + 8, form.begin() + 12), (Bytes{0xC1, 15, 0xFF, 0x00}));
    EXPECT_EQ(Bytes(form.begin() + 16, form.begin() + 20), (Bytes{0x00, 0xCA, 0xFF, 0x00}));
    EXPECT_EQ(Bytes(form.begin() + 40, form.begin() + 44), (Bytes{0x00, 0xA5, 0xFF, 0x00}));
    // The expected block takes offsets 30 to 47 from info and leaves the rest at 0xFF. The lower
    // offsets of info are 0xFF as well, so nothing set by the test is missing.
    EXPECT_EQ(unit_->FirmwareInfo(), [&] {
        Bytes expected(48, 0xFF);
        for (std::size_t at :
             {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}) {
            expected[at] = info[at];
        }
        return expected;
    }());

    StartIdle(UnitIdentity::Sh7047());
    unit_->SetFirmwareInfo(info);
    EXPECT_EQ(unit_->InfoAddress(), 0x0FD4U);
    // SH-2 addresses take four bytes, low byte first. The block again has 44 bytes and ends at
    // 0x1000.
    const Bytes shForm = Block({0xD4, 0x0F, 0x00, 0x00}, 44);
    ASSERT_EQ(shForm.size(), 44U);
    EXPECT_EQ(Bytes(shForm.begin() + 40, shForm.end()), (Bytes{0x00, 0xA5, 0xFF, 0x00}));
}

TEST_F(Families, FusesAndLockBitsOfAnAvrUnit) {
    StartIdle(UnitIdentity::Atmega328());
    EXPECT_EQ(Ask(0x05, {0}, 4), (Bytes{0xE6, 0xFF, 0xFC, 0xD9}));
    // Lock value with its complement; a wrong complement is refused.
    EXPECT_FALSE(IsAck(Acknowledge(0x06, {0xCF, 0x31})));
    // 0x30 is the complement of 0xCF, and 0x31 above misses it by one bit. The accepted value then
    // appears as the second of the four fuse bytes.
    EXPECT_TRUE(IsAck(Acknowledge(0x06, {0xCF, 0x30})));
    EXPECT_EQ(Ask(0x05, {0}, 4), (Bytes{0xE6, 0xCF, 0xFC, 0xD9}));
    // Programmed lock bits stay programmed.
    EXPECT_TRUE(IsAck(Acknowledge(0x06, {0xFF, 0x00})));
    // A lock bit is programmed when it is 0, so writing 0xFF cannot raise one again and the byte
    // stays at 0xCF.
    EXPECT_EQ(unit_->FuseBytes()[1], 0xCF);
}

TEST_F(Families, ABasicBootloaderRefusesTheAdvancedCommands) {
    UnitIdentity basic = UnitIdentity::Atmega8();
    // Lowering the version is the only change to the identity, so the refusals below come from the
    // bootloader version and not from the processor.
    basic.bootloaderVersion = 0x01;
    StartIdle(basic);
    EXPECT_FALSE(IsAck(Acknowledge(0x06, {0xCF, 0x30})));
    EXPECT_FALSE(IsAck(Acknowledge(0x02, {0x01})));
    // Messages refused: a NACK comes instead of the message.
    EXPECT_EQ(line_->Exchange(CommandFrame(0x05, {0}), 1), Bytes{0x80});
    EXPECT_EQ(line_->Exchange(CommandFrame(0x1B, {0}), 1), Bytes{0x80});
    // The refused command 0x02 must leave the line rate as it was.
    EXPECT_EQ(unit_->LineRate(), 57600);
}

TEST_F(Families, DsPicFirstPageInSixCommandsKeepsTheStartVector) {
    StartIdle(UnitIdentity::DsPic30F4011());
    // Taken before any write, because the unit must keep these eight bytes even though the page
    // sent below has other values there.
    const Bytes vector = unit_->ReadFlash(0, 8);
    Bytes page(128);
    std::iota(page.begin(), page.end(), 0x40);
    Bytes next(128, 0x77);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0, 0})));
    EXPECT_TRUE(IsAck(Acknowledge(0x10, {0})));
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {8, 0})));
    // The buffer is loaded from offset 8, so this command carries 120 bytes; command 0x60 then
    // sends all 128 from address 0.
    EXPECT_TRUE(IsAck(Acknowledge(0x08, Bytes(page.begin() + 8, page.end()))));
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0, 0})));
    EXPECT_TRUE(IsAck(Acknowledge(0x60, page)));
    EXPECT_TRUE(IsAck(Acknowledge(0x68, next))); // continues at the second page
    EXPECT_EQ(unit_->ReadFlash(0, 8), vector);
    EXPECT_EQ(unit_->ReadFlash(8, 120), Bytes(page.begin() + 8, page.end()));
    EXPECT_EQ(unit_->ReadFlash(128, 128), next);
}

TEST_F(Families, DsPicPageChecksumsReadTheTopByteOfEachWordAsZero) {
    StartIdle(UnitIdentity::DsPic30F4011());
    Bytes page(128);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    unit_->WriteFlash(0x400, page);
    Bytes zeroed = page;
    // Each word takes four bytes, with its top byte at offset 3. The values in page at these
    // offsets are never 0, even after the count wraps past 0xFF, so clearing them always changes
    // the checksum input.
    for (std::size_t i = 3; i < zeroed.size(); i += 4) {
        zeroed[i] = 0;
    }
    Bytes even;
    Bytes odd;
    for (std::size_t i = 0; i < zeroed.size(); ++i) {
        (i % 2 == 0 ? even : odd).push_back(zeroed[i]);
    }
    ASSERT_TRUE(IsAck(Acknowledge(0x04, {0x00, 0x04})));
    // The answer holds three checksums, low byte first: the whole page, its bytes at even offsets
    // and its bytes at odd offsets.
    const Bytes sums = Ask(0x1B, {0}, 6);
    ASSERT_EQ(sums.size(), 6U);
    EXPECT_EQ(sums[0] | (sums[1] << 8), TestCrc(zeroed));
    EXPECT_EQ(sums[2] | (sums[3] << 8), TestCrc(even));
    EXPECT_EQ(sums[4] | (sums[5] << 8), TestCrc(odd));
    // A plain read returns the stored bytes unless the unit reads them as the chip does.
    EXPECT_EQ(Ask(0x19, {8}, 8), Bytes(page.begin(), page.begin() + 8));
}

TEST_F(Families, Sh2CommitKeepsWhatWasWrittenAcrossAPowerCycle) {
    StartIdle(UnitIdentity::Sh7047());
    // 0x91 is entry 1 of kAckByIndex, so this checks the exact acknowledge byte and not just its
    // kind.
    EXPECT_EQ(Acknowledge(0x04, {0x00, 0x10, 0x00, 0x00}), 0x91);
    EXPECT_TRUE(IsAck(Acknowledge(0x68, Bytes(128, 0x12))));
    EXPECT_TRUE(IsAck(Acknowledge(0x0A, {0xAA})));
    EXPECT_EQ(unit_->CommitCount(), 1);
    EXPECT_TRUE(IsAck(Acknowledge(0x68, Bytes(128, 0x34)))); // 0x1080, not committed
    EXPECT_EQ(unit_->ReadFlash(0x1080, 1), Bytes{0x34});
    // The power cycle drops what was not committed: the page at 0x1000 survives, while 0x1080
    // reads as erased although it held 0x34 just before.
    unit_->PowerOn();
    unit_->GoIdle();
    EXPECT_EQ(unit_->ReadFlash(0x1000, 1), Bytes{0x12});
    EXPECT_EQ(unit_->ReadFlash(0x1080, 1), Bytes{0xFF});
}

TEST_F(Families, Sh2KeepsItsStartVectorAndAnswersCommand07) {
    StartIdle(UnitIdentity::Sh7047());
    const Bytes vector = unit_->ReadFlash(0, 8);
    EXPECT_TRUE(IsAck(Acknowledge(0x04, {0, 0, 0, 0})));
    // The page is all zeros, yet the unit keeps its own first eight bytes and takes only the other
    // 120.
    EXPECT_TRUE(IsAck(Acknowledge(0x68, Bytes(128, 0x00))));
    EXPECT_EQ(unit_->ReadFlash(0, 8), vector);
    EXPECT_EQ(unit_->ReadFlash(8, 120), Bytes(120, 0x00));
    EXPECT_EQ(Ask(0x07, {0}, 14).size(), 14U);
    EXPECT_EQ(Ask(0x05, {0}, 1), Bytes{0x80});
}

TEST_F(Families, CommitAndCommand07AreSh2Only) {
    StartIdle(UnitIdentity::Atmega128());
    EXPECT_FALSE(IsAck(Acknowledge(0x0A, {0xAA})));
    // The unit accepts the same command with another parameter, so it is the value 0xAA that is
    // refused above.
    EXPECT_TRUE(IsAck(Acknowledge(0x0A, {0xA0})));
    EXPECT_EQ(line_->Exchange(CommandFrame(0x07, {0}), 1).size(), 1U);
}

// The tool's page-size probe: fetch page 0, read 256 buffer bytes, load their complement,
// fetch again, read again; the first changed byte is the page size.
struct ProbeCase {
    const char* preset;
    bool shortReads;
    std::size_t firstAnswer;
    std::size_t pageSize;
};

TEST_F(Families, PageSizeProbeSeesThePageSize) {
    const std::vector<ProbeCase> cases{
        {"atmega8", false, 256, 64},
        {"atmega328", false, 256, 128},
        {"atmega128", false, 256, 256},
        {"atmega328", true, 128, 128},
    };
    for (const ProbeCase& c : cases) {
        SimulatedUnit::Options options;
        options.identity = *UnitIdentity::Preset(c.preset);
        options.shortBufferReads = c.shortReads;
        StartUnit(options);
        unit_->GoIdle();
        Bytes page0(256);
        std::iota(page0.begin(), page0.end(), 1);
        unit_->WriteFlash(0, Bytes(page0.begin(), page0.begin() + 64));
        ASSERT_TRUE(IsAck(Acknowledge(0x04, {0, 0})));
        ASSERT_TRUE(IsAck(Acknowledge(0x10, {0})));
        // A count byte of 0 asks for 256 bytes.
        const Bytes reference = Ask(0x09, {0}, c.firstAnswer);
        ASSERT_EQ(reference.size(), c.firstAnswer) << c.preset;
        // A unit with short reads has already shown its page size, 128, by the length of this
        // answer, so the second round is left out.
        if (c.firstAnswer < 256) {
            continue;
        }
        // The complement differs from the reference at every offset, so a buffer byte that the
        // next fetch does not replace is sure to show.
        Bytes complement(256);
        for (std::size_t i = 0; i < 256; ++i) {
            complement[i] = static_cast<std::uint8_t>(~reference[i]);
        }
        ASSERT_TRUE(IsAck(Acknowledge(0x04, {0, 0})));
        ASSERT_TRUE(IsAck(Acknowledge(0x08, complement)));
        ASSERT_TRUE(IsAck(Acknowledge(0x04, {0, 0})));
        ASSERT_TRUE(IsAck(Acknowledge(0x10, {0})));
        const Bytes again = Ask(0x09, {0}, 256);
        ASSERT_EQ(again.size(), 256U);
        std::size_t first = 0;
        // The second fetch refills just one page of the buffer. With 64-byte pages, offsets 0 to
        // 63 match again and offset 64 is the first to differ. With 256-byte pages nothing
        // differs, first ends at 256, and the loop below has nothing to check.
        while (first < 256 && again[first] == reference[first]) {
            ++first;
        }
        EXPECT_EQ(first, c.pageSize) << c.preset;
        for (std::size_t i = first; i < 256; ++i) {
            EXPECT_NE(again[i], reference[i]) << c.preset << " " << i;
        }
        // Nothing was programmed.
        EXPECT_EQ(unit_->ReadFlash(0, 64), Bytes(page0.begin(), page0.begin() + 64));
    }
}

} // namespace
} // namespace tarnwick::unitsim::test
