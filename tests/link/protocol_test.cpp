/*
 * Calls the frame functions, the decoders and the family table directly and compares the results
 * with literal bytes, indices and addresses; no port or thread is involved. Command frames go
 * through one helper that builds into a fixed buffer and returns the part that was filled. The
 * family cases look up a processor's record and evaluate its address functions for sample memory
 * sizes. The tests share no state and can run in any order.
 */
#include "link/bootloader_protocol.h"
#include "link/frame_codec.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdint>
#include <vector>

// The link's frame functions and protocol table against wire vectors written out here, so
// that a wrong constant in the table fails instead of agreeing with itself.

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

// The buffer fits the longest frame: code, length byte, 256 data bytes and two checksum bytes make
// 260. BuildCommandFrame returns the number of bytes used, and the rest of the buffer is dropped
// so that the comparison also checks the length.
Bytes Frame(std::uint8_t code, const Bytes& data, std::uint8_t key) {
    std::array<std::uint8_t, 260> out{};
    const std::size_t n = BuildCommandFrame(code, data, key, out);
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(FrameCodec, CommandFramesOnTheWire) {
    struct Case {
        const char* name;
        std::uint8_t code;
        std::uint8_t key;
        Bytes data;
        Bytes wire;
    };
    // A wire row reads code, length byte, data, two checksum bytes. The connect frame is the same
    // under both keys because its code is not scrambled, while 0x68 changes its data and, with it,
    // its checksum. The checksum therefore covers the bytes as sent, not the plain ones.
    const Case cases[] = {
        {"connect", 0x00, 0x4B, {0x00}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},
        {"address, 2 bytes", 0x04, 0x4B, {0x00, 0x1F}, {0x04, 0x02, 0x00, 0x1F, 0xD4, 0xE6}},
        {"address, 3 bytes",
         0x04,
         0x4B,
         {0x00, 0x1F, 0x00},
         {0x04, 0x03, 0x00, 0x1F, 0x00, 0xE3, 0x4C}},
        {"address, 4 bytes",
         0x04,
         0x4B,
         {0x00, 0x1F, 0x00, 0x00},
         {0x04, 0x04, 0x00, 0x1F, 0x00, 0x00, 0x54, 0x65}},
        // (0x00 ^ 0x4B) + 1 = 0x4C, (0xFF ^ 0x4B) + 2 = 0xB6.
        {"page write, scrambled", 0x68, 0x4B, {0x00, 0xFF}, {0x68, 0x02, 0x4C, 0xB6, 0x93, 0xCC}},
        // (0x00 ^ 0xA5) + 1 = 0xA6, (0xFF ^ 0xA5) + 2 = 0x5C.
        {"page write, other key", 0x68, 0xA5, {0x00, 0xFF}, {0x68, 0x02, 0xA6, 0x5C, 0xC4, 0x9B}},
        {"connect, other key", 0x00, 0xA5, {0x00}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},
        // (0x12 ^ 0x4B) + 1 = 0x5A.
        {"buffer load, scrambled", 0x08, 0x4B, {0x12}, {0x08, 0x01, 0x5A, 0x5A, 0x03}},
        {"first dsPIC page, plain", 0x60, 0x4B, {0x12}, {0x60, 0x01, 0x12, 0xF1, 0x78}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Frame(c.code, c.data, c.key), ElementsAreArray(c.wire)) << c.name;
    }
}

TEST(FrameCodec, FullFrameHasLengthByteZeroAndMoreDataIsCut) {
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast wraps at 256, so data[255] is 0xFF and data[256], the first byte to be cut, is
        // 0x00 again.
        data[i] = static_cast<std::uint8_t>(i);
    }
    // Code 0x60 sends its data plain, so wire bytes can be compared with the input. Of the 300
    // bytes 256 are sent, a count that leaves 0 in the length byte, and wire[257] is the last of
    // them.
    const Bytes wire = Frame(0x60, data, 0x4B);
    ASSERT_EQ(wire.size(), 260U);
    EXPECT_EQ(wire[1], 0x00);
    EXPECT_EQ(wire[257], 0xFF);
}

TEST(FrameCodec, AcknowledgeBytes) {
    struct Case {
        std::uint8_t byte;
        bool parityOk;
        bool ack;
        int index;
    };
    // 0xD0 has bit 4 set and index 0, so bit 6 must be 1 and bit 5 must be 0. 0x90 is the same
    // byte without bit 6 and fails the parity. 0xB1 fails through bit 5, which must be 0 when bits
    // 1 and 3 are clear. Acknowledge and index are still decoded from a byte with bad parity.
    const Case cases[] = {
        {0xD0, true, true, 0},  {0x91, true, true, 1},   {0xF2, true, true, 2},
        {0xDF, true, true, 15}, {0x80, true, false, 0},  {0xC1, true, false, 1},
        {0xA2, true, false, 2}, {0x8F, true, false, 15}, {0x90, false, true, 0},
        {0xB1, false, true, 1},
    };
    for (const Case& c : cases) {
        const Acknowledge decoded = DecodeAcknowledge(c.byte);
        // The braces turn the byte into an int, which prints as a number and not as a character.
        EXPECT_EQ(decoded.ParityOk, c.parityOk) << int{c.byte};
        EXPECT_EQ(decoded.Ack, c.ack) << int{c.byte};
        EXPECT_EQ(decoded.Index, c.index) << int{c.byte};
    }
    EXPECT_TRUE(IsAcknowledgeByte(0x80));
    EXPECT_FALSE(IsAcknowledgeByte(0x19));
}

TEST(FrameCodec, MessagesAreCheckedAndDescrambled) {
    // A 0x19 answer at index 1 with one byte, plain 0x12 under key 0x4B.
    Bytes message{0x19, 0x01, 0x01, 0x5A, 0x90, 0x43};
    EXPECT_TRUE(MessageChecksumOk(message));
    Bytes damaged = message;
    // The flipped bit lies in the checksum itself, which must fail just like damaged data.
    damaged[5] ^= 0x01;
    EXPECT_FALSE(MessageChecksumOk(damaged));
    EXPECT_FALSE(MessageChecksumOk(Bytes{0x19, 0x01, 0x01, 0x5A}));

    Bytes data(message.begin() + 3, message.begin() + 4);
    // Works in place on the data alone, without the three header bytes and the checksum: (0x5A + 0
    // - 1) ^ 0x4B = 0x59 ^ 0x4B = 0x12.
    DescrambleMessageData(data, 0x01, 0x4B);
    EXPECT_THAT(data, ElementsAreArray(Bytes{0x12}));

    // Length byte 0 stands for 256 bytes and descrambles with Lb = 0: line byte r at i gives
    // (r + i) ^ K.
    EXPECT_EQ(DataCountOf(0x00), 256U);
    EXPECT_EQ(DataCountOf(0x07), 7U);
    Bytes full(256, 0x00);
    DescrambleMessageData(full, 0x00, 0xA5);
    EXPECT_EQ(full[0], 0xA5);
    // (0 + 1) ^ 0xA5 = 0xA4, and at the last position 255 ^ 0xA5 = 0x5A.
    EXPECT_EQ(full[1], 0xA4);
    EXPECT_EQ(full[255], 0x5A);
}

// Index 0 is the state before the first answer. Index 1 follows it once, and after 15 the count
// goes on at 2.
TEST(FrameCodec, AnswerIndicesSkipZeroAndOneAfterFifteen) {
    EXPECT_EQ(NextAnswerIndex(0), 1);
    EXPECT_EQ(NextAnswerIndex(1), 2);
    EXPECT_EQ(NextAnswerIndex(14), 15);
    EXPECT_EQ(NextAnswerIndex(15), 2);
}

TEST(FrameCodec, CommandCodeRules) {
    EXPECT_TRUE(AnswersWithMessage(0x19));
    EXPECT_FALSE(AnswersWithMessage(0x68));
    EXPECT_TRUE(IsScrambledCommand(0x08));
    EXPECT_TRUE(IsScrambledCommand(0x68));
    EXPECT_FALSE(IsScrambledCommand(0x60));
    EXPECT_FALSE(IsScrambledCommand(0x09));
}

// The codes 0, 5 and 200 have no entry and fall back to 57600. The size check below catches a code
// that is added to the table without a case here.
TEST(ProtocolTable, SpeedCodes) {
    const std::pair<int, int> cases[] = {
        {1, 115200},  {2, 250000}, {3, 500000}, {4, 1000000}, {34, 345500},
        {69, 691000}, {0, 57600},  {5, 57600},  {200, 57600},
    };
    for (auto [code, baud] : cases) {
        EXPECT_EQ(BaudOfSpeedCode(code), baud) << code;
    }
    EXPECT_EQ(kSpeedCodes.size(), 6U);
    EXPECT_EQ(kHighSpeedCode, 1);
}

TEST(ProtocolTable, CommandCodes) {
    const std::pair<std::uint8_t, int> cases[] = {
        {kCmdConnect, 0x00},     {kCmdReadHead, 0x01},
        {kCmdChangeSpeed, 0x02}, {kCmdMonitor, 0x03},
        {kCmdSetAddress, 0x04},  {kCmdReadFuses, 0x05},
        {kCmdWriteLock, 0x06},   {kCmdSecondHead, 0x07},
        {kCmdLoadBuffer, 0x08},  {kCmdReadBuffer, 0x09},
        {kCmdPrepare, 0x0A},     {kCmdStore, 0x0C},
        {kCmdLoad, 0x0D},        {kCmdLeave, 0x0F},
        {kCmdFetchPage, 0x10},   {kCmdReadFlash, 0x19},
        {kCmdReadPageCrc, 0x1B}, {kCmdWriteFirstPage, 0x60},
        {kCmdWritePage, 0x68},   {kPingByte, 0xBF},
        {kAnnounceByte, 0xEF},   {kPrepareProgramming, 0xA0},
        {kPrepareCommit, 0xAA},
    };
    for (auto [constant, value] : cases) {
        EXPECT_EQ(constant, value) << value;
    }
    // The option travels inside the code byte: the fetch flag turns 0x04 into 0x14, the erase flag
    // turns it into 0x24.
    EXPECT_EQ(kCmdSetAddress | kAddressFetch, 0x14);
    EXPECT_EQ(kCmdSetAddress | kAddressErase, 0x24);
}

TEST(ProtocolTable, FamilyMemoryLayouts) {
    struct Case {
        ProcessorFamily family;
        std::int32_t memoryTop;
        int addressWidth;
        std::uint32_t imageLength;
        std::uint32_t infoAddress;
        std::uint32_t bootSign;
        std::uint32_t bootSignBytes;
    };
    // The memory top sets the address width: 0xFF00 fits two bytes, 0x1FF00 needs three, and SH-2
    // uses four even for 0x1000. The boot sign lies at a fixed offset in the information block,
    // for instance 0x6FD4 + 0x28 = 0x6FFC for dsPIC.
    const Case cases[] = {
        {ProcessorFamily::Avr, 0xFF00, 2, 0xF000, 0xF000, 0xF02F, 1},
        {ProcessorFamily::Avr, 0x1FF00, 3, 0x1F000, 0x1F000, 0x1F02F, 1},
        {ProcessorFamily::DsPic, 0x8000, 2, 0x6FD4, 0x6FD4, 0x6FFC, 2},
        {ProcessorFamily::DsPic, 0x20000, 3, 0x1EFD4, 0x1EFD4, 0x1EFFC, 2},
        {ProcessorFamily::Sh2, 0x1000, 4, 0x40000, 0x0FD4, 0x0FFD, 1},
    };
    for (const Case& c : cases) {
        const FamilyProtocol& family = ProtocolOf(c.family);
        const int name = static_cast<int>(c.family);
        EXPECT_EQ(family.Family, c.family);
        EXPECT_EQ(family.AddressWidth(c.memoryTop), c.addressWidth) << name;
        EXPECT_EQ(family.InfoAddress(c.imageLength), c.infoAddress) << name;
        EXPECT_EQ(family.InfoAddress(c.imageLength) + family.BootSignOffset, c.bootSign) << name;
        EXPECT_EQ(family.BootSignBytes, c.bootSignBytes) << name;
    }

    // AVR: head table in the last six bytes of program memory, information block of 48
    // bytes below the bootloader. dsPIC: 44-byte form below the bootloader.
    EXPECT_EQ(AvrHeadTableAddress(0x1F00), 0x1FFA);
    // 0x1FF00 + 0x100 is the end of memory, 0x20000; less 8 * 256 that is 0x1F800, and less 48 it
    // is 0x1F7D0. For dsPIC 0x10000 is taken as the end: 0x10000 - 16 * 256 - 44 = 0xEFD4.
    EXPECT_EQ(ProtocolOf(ProcessorFamily::Avr).InfoBelowBootloader(0x1FF00, 8), 0x1F7D0);
    EXPECT_EQ(ProtocolOf(ProcessorFamily::DsPic).InfoBelowBootloader(0x10000, 16), 0xEFD4);

    // SH-2: the form at the end of the first 4096-byte block is skipped by the verify in the
    // page that ends there; a download empties 4028 to 4095.
    const FamilyProtocol& sh2 = ProtocolOf(ProcessorFamily::Sh2);
    // 0x0F00 + 256 = 0x1000, the end of the block; the page at 0x0E00 stops at 0x0F00 and is
    // verified in full.
    EXPECT_TRUE(sh2.PageEndsInfoForm(0x0F00, 256));
    EXPECT_FALSE(sh2.PageEndsInfoForm(0x0E00, 256));
    EXPECT_EQ(sh2.DownloadClearedFrom, 4028U);
    EXPECT_FALSE(ProtocolOf(ProcessorFamily::DsPic).PageEndsInfoForm(0x0F00, 256));

    // A firmware file's addresses reach up to 1 MB, or anywhere for SH-2 (32-bit records).
    EXPECT_EQ(ProtocolOf(ProcessorFamily::Avr).FileAddressLimit, 0x100000U);
    EXPECT_EQ(ProtocolOf(ProcessorFamily::DsPic).FileAddressLimit, 0x100000U);
    EXPECT_EQ(sh2.FileAddressLimit, 0xFFFFFFFFU);
}

} // namespace
} // namespace tarnwick
