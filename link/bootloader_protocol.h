#pragma once

#include "product/firmware_info.h"
#include "product/fuse_check.h"
#include "product/processor.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// The bootloader's protocol as the link speaks it: frame sizes, command codes, raw bytes,
// speed codes and what differs between processor families (where the head table, the firmware
// information block and the boot sign lie, how addresses are sent, which steps a family
// takes). Every code and address of the link comes from here; the simulated unit keeps its
// own.

// Frames.
inline constexpr std::size_t kMaxFrameData = 256;
// Command frame: code, length byte, data, checksum low and high.
inline constexpr std::size_t kMaxCommandFrame = kMaxFrameData + 4;
// Message: first byte, index, length byte, data, checksum low and high.
inline constexpr std::size_t kMessageHeader = 3;
inline constexpr std::size_t kMaxMessage = kMessageHeader + kMaxFrameData + 2;

// Command codes.
// An odd code is answered by a message, an even one by an acknowledge; the data of a code
// whose low four bits are 8 travel scrambled.
inline constexpr std::uint8_t kCmdConnect = 0x00;
inline constexpr std::uint8_t kCmdReadHead = 0x01;
inline constexpr std::uint8_t kCmdChangeSpeed = 0x02; // data: a speed code
inline constexpr std::uint8_t kCmdMonitor = 0x03; // answer not used; sent before a monitored load
inline constexpr std::uint8_t kCmdSetAddress = 0x04; // OR an address flag below
inline constexpr std::uint8_t kCmdReadFuses = 0x05;
inline constexpr std::uint8_t kCmdWriteLock = 0x06;  // data: lock value and its complement
inline constexpr std::uint8_t kCmdSecondHead = 0x07; // SH-2 head read; answer not used
inline constexpr std::uint8_t kCmdLoadBuffer = 0x08; // into the page buffer at the address
inline constexpr std::uint8_t kCmdReadBuffer = 0x09; // data: count (0 = 256)
inline constexpr std::uint8_t kCmdPrepare = 0x0A;    // data: kPrepareProgramming or kPrepareCommit
// Stores a byte at the address; with address, count and bytes, writes the EEPROM directly.
inline constexpr std::uint8_t kCmdStore = 0x0C;
// Loads the byte at the address; with address and count, reads the EEPROM directly.
inline constexpr std::uint8_t kCmdLoad = 0x0D;
inline constexpr std::uint8_t kCmdLeave = 0x0F;
inline constexpr std::uint8_t kCmdFetchPage = 0x10; // the flash page at the address into the buffer
inline constexpr std::uint8_t kCmdReadFlash = 0x19; // data: count (0 = 256)
inline constexpr std::uint8_t kCmdReadPageCrc = 0x1B;
inline constexpr std::uint8_t kCmdWriteFirstPage = 0x60; // dsPIC first page, not scrambled
inline constexpr std::uint8_t kCmdWritePage = 0x68;      // programs a page, moves the address on

// Flags of the address command: fetch the page there into the buffer, or erase it.
inline constexpr int kAddressFetch = 0x10;
inline constexpr int kAddressErase = 0x20;

// Data of kCmdPrepare.
inline constexpr std::uint8_t kPrepareProgramming = 0xA0;
inline constexpr std::uint8_t kPrepareCommit = 0xAA; // units whose writes need a commit

// Raw bytes outside frames: the tool's request for an acknowledge, the unit's announcement.
inline constexpr std::uint8_t kPingByte = 0xBF;
inline constexpr std::uint8_t kAnnounceByte = 0xEF;

// Speed codes.
struct SpeedCode {
    std::uint8_t Code;
    int Baud;
};

// The rate a port is opened at, and the rate of every code the table does not list.
inline constexpr int kOpenBaud = 57600;
inline constexpr std::array<SpeedCode, 6> kSpeedCodes{{
    {1, 115200},
    {2, 250000},
    {3, 500000},
    {4, 1000000},
    {34, 345500},
    {69, 691000},
}};
// The code the head read switches to when the unit's command set has the high-speed bit.
inline constexpr std::uint8_t kHighSpeedCode = 1;

constexpr int BaudOfSpeedCode(int code) {
    for (const SpeedCode& entry : kSpeedCodes) {
        if (entry.Code == code) {
            return entry.Baud;
        }
    }
    return kOpenBaud;
}

// Memory layout.
// The bootloader keeps its own start vector in the image's first bytes on some families;
// the firmware's goes into the information form instead.
inline constexpr std::uint32_t kStartVectorBytes = 8;
inline constexpr std::int32_t kAvrHeadTableBytes = 6;

// What a family's bootloader and memory look like to the link. The handshake, the jobs and
// the command primitives consult this instead of asking which family a unit is.
struct FamilyProtocol {
    ProcessorFamily Family;
    // Byte 8 of a read-head answer of at least nine bytes in this range names a family whose
    // head table comes in the answer; every other answer is an AVR unit's.
    std::uint8_t FirstProcessorCode;
    std::uint8_t LastProcessorCode;
    // The head table lies in program memory (AVR), or comes as the read-head answer's first
    // 14 bytes.
    bool HeadTableInAnswer;
    // MemoryTop is the address of the last 256-byte block (AVR): program memory ends 256
    // bytes after it. Otherwise MemoryTop is the program memory's size.
    std::int32_t ProgramEndAfterTop;
    // A bootloader version above 18 means the ADVANCED REV command set.
    bool HasRevisedCommandSet;
    // Fuse and lock bytes kept from the read-fuses answer.
    std::size_t FuseBytesKept;
    // Whether the kept fuse bytes say the processor is locked (nullptr: always locked).
    bool (*LockedByFuses)(const FuseBlock& fuses);
    // The head read ends with kCmdSecondHead.
    bool SendsSecondHead;
    // The head read switches to kHighSpeedCode when the command set has the high-speed bit.
    bool ChangesSpeed;
    // Bytes of an address; 0: two, or three when MemoryTop is above 0xFFFF.
    int AddressBytes;
    // The firmware information block in the unit: its form (48 plain bytes, or 44 in program
    // words) and its address, right after the image (0) or at a fixed place inside it.
    std::uint32_t InfoFormSize;
    std::uint32_t FixedInfoAddress;
    // The boot sign within that form, and how many bytes clearing it writes.
    std::uint32_t BootSignOffset;
    std::uint32_t BootSignBytes;
    // The bootloader keeps its own start vector (kStartVectorBytes) at address 0: verifies
    // skip it, and the finish step writes the firmware's into the information form.
    bool KeepsStartVector;
    // The top byte of each 24-bit instruction word (page offsets 3 mod 4) reads as 0.
    bool PhantomTopByte;
    // The page at 0 goes through the page buffer and kCmdWriteFirstPage.
    bool WritesFirstPageApart;
    // The upload sets the lock bits that protect the bootloader.
    bool LocksProcessor;
    // Page writes, erases and block writes wait for their answers with the longer page
    // timeout of committing units (kCommittingPageTimeoutMs), and writes of the information form
    // take effect with kCmdPrepare and kPrepareCommit. A boot sign already clear is not written
    // (and committed) again.
    bool CommitsWrites;
    // A download leaves the image from here to the end of the information form empty, after
    // taking the firmware's start vector back from the form (0: nothing).
    std::uint32_t DownloadClearedFrom;
    // Addresses of a firmware file from here on are refused when it is loaded.
    std::uint32_t FileAddressLimit;

    constexpr bool PlainInfoForm() const { return InfoFormSize == kFirmwareInfoSize; }
    constexpr bool InfoInsideImage() const { return FixedInfoAddress != 0; }
    // Whether the page at address ends with an information form that lies inside the image.
    constexpr bool PageEndsInfoForm(std::uint32_t address, std::uint32_t pageSize) const {
        return InfoInsideImage() && address + pageSize == FixedInfoAddress + InfoFormSize;
    }
    // Where the information form lies for an image of imageLength bytes.
    constexpr std::uint32_t InfoAddress(std::uint32_t imageLength) const {
        return InfoInsideImage() ? FixedInfoAddress : imageLength;
    }
    // The end of the program memory that MemoryTop describes.
    constexpr std::int32_t ProgramEnd(std::int32_t memoryTop) const {
        return memoryTop + ProgramEndAfterTop;
    }
    // Where the information block lies below a bootloader of bootloaderPages 256-byte pages.
    constexpr std::int32_t InfoBelowBootloader(std::int32_t memoryTop,
                                               std::int32_t bootloaderPages) const {
        return ProgramEnd(memoryTop) - bootloaderPages * 256 -
               static_cast<std::int32_t>(InfoFormSize);
    }
    constexpr int AddressWidth(std::int32_t memoryTop) const {
        if (AddressBytes != 0) {
            return AddressBytes;
        }
        return memoryTop <= 0xFFFF ? 2 : 3;
    }
};

inline constexpr std::array<FamilyProtocol, 3> kFamilyProtocols{{
    {
        .Family = ProcessorFamily::Avr,
        .FirstProcessorCode = 0x00,
        .LastProcessorCode = 0x00,
        .HeadTableInAnswer = false,
        .ProgramEndAfterTop = 256,
        .HasRevisedCommandSet = false,
        .FuseBytesKept = 8,
        .LockedByFuses = [](const FuseBlock& fuses) { return AvrLocked(fuses[1]); },
        .SendsSecondHead = false,
        .ChangesSpeed = true,
        .AddressBytes = 0,
        .InfoFormSize = kFirmwareInfoSize,
        .FixedInfoAddress = 0,
        .BootSignOffset = kInfoBootFlag,
        .BootSignBytes = 1,
        .KeepsStartVector = false,
        .PhantomTopByte = false,
        .WritesFirstPageApart = false,
        .LocksProcessor = true,
        .CommitsWrites = false,
        .DownloadClearedFrom = 0,
        .FileAddressLimit = 0x100000,
    },
    {
        .Family = ProcessorFamily::DsPic,
        .FirstProcessorCode = 0x60,
        .LastProcessorCode = 0x7F,
        .HeadTableInAnswer = true,
        .ProgramEndAfterTop = 0,
        .HasRevisedCommandSet = false,
        .FuseBytesKept = 16,
        .LockedByFuses = [](const FuseBlock& fuses) { return DsPicLocked(fuses); },
        .SendsSecondHead = false,
        .ChangesSpeed = false,
        .AddressBytes = 0,
        .InfoFormSize = kFirmwareInfo44Size,
        .FixedInfoAddress = 0,
        // Group 10 of the form holds offsets 46 and 47: both are cleared.
        .BootSignOffset = 40,
        .BootSignBytes = 2,
        .KeepsStartVector = true,
        .PhantomTopByte = true,
        .WritesFirstPageApart = true,
        .LocksProcessor = false,
        .CommitsWrites = false,
        .DownloadClearedFrom = 0,
        .FileAddressLimit = 0x100000,
    },
    {
        .Family = ProcessorFamily::Sh2,
        .FirstProcessorCode = 0x80,
        .LastProcessorCode = 0x9F,
        .HeadTableInAnswer = true,
        .ProgramEndAfterTop = 0,
        .HasRevisedCommandSet = true,
        .FuseBytesKept = 1,
        .LockedByFuses = nullptr,
        .SendsSecondHead = true,
        .ChangesSpeed = true,
        .AddressBytes = 4,
        .InfoFormSize = kFirmwareInfo44Size,
        // The end of the first 4096-byte block.
        .FixedInfoAddress = 0x0FD4,
        // The second byte of group 10: offset 47 alone.
        .BootSignOffset = 41,
        .BootSignBytes = 1,
        .KeepsStartVector = true,
        .PhantomTopByte = false,
        .WritesFirstPageApart = false,
        .LocksProcessor = false,
        .CommitsWrites = true,
        .DownloadClearedFrom = 0x0FBC,
        .FileAddressLimit = 0xFFFFFFFF,
    },
}};

// The family of a read-head answer that names none of the families above (its head table
// lies in program memory).
inline constexpr ProcessorFamily kFamilyOfOtherAnswers = ProcessorFamily::Avr;

// The most boot-sign bytes any family clears.
inline constexpr std::uint32_t kMaxBootSignBytes = 2;
static_assert([] {
    for (const FamilyProtocol& family : kFamilyProtocols) {
        if (family.BootSignBytes == 0 || family.BootSignBytes > kMaxBootSignBytes) {
            return false;
        }
    }
    return true;
}());

constexpr const FamilyProtocol& ProtocolOf(ProcessorFamily family) {
    for (const FamilyProtocol& protocol : kFamilyProtocols) {
        if (protocol.Family == family) {
            return protocol;
        }
    }
    return kFamilyProtocols[0];
}

// Where the AVR head table lies: the last six bytes of program memory.
constexpr std::int32_t AvrHeadTableAddress(std::int32_t memoryTop) {
    return ProtocolOf(ProcessorFamily::Avr).ProgramEnd(memoryTop) - kAvrHeadTableBytes;
}

} // namespace tarnwick
