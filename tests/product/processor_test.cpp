/*
 * Feeds rows of processor code, family, subcode and device ID to IdentifyProcessor and compares
 * the name and page size that come back. Each row is an independent call, so rows can be added or
 * reordered without touching the loop. The rows are grouped by ranges of the code: AVR first, then
 * Microchip, Renesas and unassigned codes. For 0x72 and 0x82 the same code gives different answers
 * as the family and subcode change.
 */
#include "product/processor.h"

#include <gtest/gtest.h>

namespace {

using tarnwick::ProcessorFamily;

// Columns in the order the table reads, not packed.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct ProcessorCase {
    std::uint8_t code;
    // An input, not an expected result: 0x72 with Avr or Sh2 stays "unknown Microchip dsPIC" with
    // page size -1, while DsPic with subcode 0x14 yields dsPIC30F3011 and 128.
    ProcessorFamily family;
    std::uint8_t subcode;
    // Appears in the known dsPIC names as four lower-case hex digits, so 0x0007 keeps its zeros
    // and 0xBEEF becomes 0xbeef.
    std::uint16_t deviceId;
    const char* name;
    // -1 means the inputs gave no size. A size does not imply a known name: 0x72 as DsPic with
    // subcode 0x25 is unnamed but still has 128.
    int pageSize;
};

TEST(IdentifyProcessor, NamesAndPageSizes) {
    const ProcessorCase cases[] = {
        // AVR table, codes that differ by 8 name the same chip.
        {0x03, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega8", 64},
        {0x04, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega16", 128},
        {0x05, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega32", 128},
        {0x06, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega64", 256},
        {0x07, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega128", 256},
        {0x0E, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega64", 256},
        {0x0F, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega128", 256},
        {0x15, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega328", 128},
        {0x16, ProcessorFamily::Avr, 0, 0, "(Atmel) AT90CAN64", 256},
        {0x17, ProcessorFamily::Avr, 0, 0, "(Atmel) AT90CAN128", 256},
        {0x19, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega328PB", 128},
        {0x1E, ProcessorFamily::Avr, 0, 0, "(Atmel) AT90CAN64", 256},
        {0x1F, ProcessorFamily::Avr, 0, 0, "(Atmel) AT90CAN128", 256},
        {0x27, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega1284", 256},
        {0x2F, ProcessorFamily::Avr, 0, 0, "(Atmel) ATMega1284", 256},
        // Unknown AVR codes leave the page size to the probe.
        {0x00, ProcessorFamily::Avr, 0, 0, "unknown Atmel", -1},
        {0x08, ProcessorFamily::Avr, 0, 0, "unknown Atmel", -1},
        {0x5F, ProcessorFamily::Avr, 0, 0, "unknown Atmel", -1},
        // Microchip range.
        {0x60, ProcessorFamily::DsPic, 0x14, 0, "unknown Microchip", -1},
        {0x75, ProcessorFamily::DsPic, 0x14, 0, "unknown Microchip", -1},
        {0x72, ProcessorFamily::Avr, 0x14, 0x0241, "unknown Microchip dsPIC", -1},
        {0x72, ProcessorFamily::Sh2, 0x14, 0x0241, "unknown Microchip dsPIC", -1},
        {0x72, ProcessorFamily::DsPic, 0x02, 0xBEEF, "(Microchip) dsPIC30F2010 (iddev:0xbeef)",
         128},
        {0x72, ProcessorFamily::DsPic, 0x14, 0x0241, "(Microchip) dsPIC30F3011 (iddev:0x0241)",
         128},
        {0x72, ProcessorFamily::DsPic, 0x24, 0x0007, "(Microchip) dsPIC30F4011 (iddev:0x0007)",
         128},
        {0x72, ProcessorFamily::DsPic, 0x25, 0x0241, "unknown Microchip dsPIC", 128},
        // Renesas range, the operators' spelling kept.
        {0x80, ProcessorFamily::Sh2, 0x47, 0, "unknown Renesas", -1},
        {0x90, ProcessorFamily::Sh2, 0x47, 0, "unknown Renesas", -1},
        {0x82, ProcessorFamily::Avr, 0x47, 0, "unknown Rebesas SH-2", -1},
        {0x82, ProcessorFamily::Sh2, 0x47, 0, "(Renesas SH-2) sh7047", 128},
        {0x82, ProcessorFamily::Sh2, 0x46, 0, "unknown Rebesas SH-2", 128},
        // Unassigned codes.
        {0xA0, ProcessorFamily::Avr, 0, 0, "unknown processor", -1},
        {0xC0, ProcessorFamily::Sh2, 0x47, 0, "unknown processor", -1},
        {0xFF, ProcessorFamily::DsPic, 0x14, 0, "unknown processor", -1},
    };
    for (const ProcessorCase& c : cases) {
        const tarnwick::ProcessorIdentity identity =
            tarnwick::IdentifyProcessor(c.code, c.family, c.subcode, c.deviceId);
        EXPECT_EQ(identity.ProcessorName, c.name) << "code " << int{c.code};
        EXPECT_EQ(identity.PageSize, c.pageSize) << "code " << int{c.code};
        // The limit covers the whole name, including the device ID text at the end of the dsPIC
        // names.
        EXPECT_LE(identity.ProcessorName.size(), 99U);
    }
}

} // namespace
