#include "product/processor.h"

#include "product/family_row.h"

#include <array>
#include <cstdio>

namespace tarnwick {

namespace {

struct AvrProcessor {
    std::uint8_t Code;
    const char* Name;
    std::int32_t PageSize;
};

// Codes that differ by 8 name the same chip; fuse checks and EEPROM tables key on the
// code, so both codes stay listed.
constexpr std::array<AvrProcessor, 15> kAvrProcessors{{
    {0x03, "(Atmel) ATMega8", 64},
    {0x04, "(Atmel) ATMega16", 128},
    {0x05, "(Atmel) ATMega32", 128},
    {0x06, "(Atmel) ATMega64", 256},
    {0x07, "(Atmel) ATMega128", 256},
    {0x0E, "(Atmel) ATMega64", 256},
    {0x0F, "(Atmel) ATMega128", 256},
    {0x15, "(Atmel) ATMega328", 128},
    {0x16, "(Atmel) AT90CAN64", 256},
    {0x17, "(Atmel) AT90CAN128", 256},
    {0x19, "(Atmel) ATMega328PB", 128},
    {0x1E, "(Atmel) AT90CAN64", 256},
    {0x1F, "(Atmel) AT90CAN128", 256},
    {0x27, "(Atmel) ATMega1284", 256},
    {0x2F, "(Atmel) ATMega1284", 256},
}};

struct DsPicProcessor {
    std::uint8_t Subcode;
    const char* Prefix; // followed by the device id as "(iddev:0x%04x)"
};

constexpr std::array<DsPicProcessor, 3> kDsPicProcessors{{
    {0x02, "(Microchip) dsPIC30F2010"},
    {0x14, "(Microchip) dsPIC30F3011"},
    {0x24, "(Microchip) dsPIC30F4011"},
}};

constexpr std::uint8_t kSh7047Subcode = 0x47;
constexpr std::int32_t kWidePageSize = 128;

ProcessorIdentity IdentifyAtmel(std::uint8_t code) {
    for (const AvrProcessor& avr : kAvrProcessors) {
        if (avr.Code == code) {
            return {avr.Name, avr.PageSize};
        }
    }
    return {"unknown Atmel", -1};
}

ProcessorIdentity IdentifyMicrochip(std::uint8_t code, ProcessorFamily family, std::uint8_t subcode,
                                    std::uint16_t deviceId) {
    if (code != kMicrochipCode) {
        return {"unknown Microchip", -1};
    }
    if (FamilyRowOf(family).MakerCode != kMicrochipCode) {
        return {"unknown Microchip dsPIC", -1};
    }
    for (const DsPicProcessor& dspic : kDsPicProcessors) {
        if (dspic.Subcode == subcode) {
            std::array<char, 100> name{};
            (void)std::snprintf(name.data(), name.size(), "%s (iddev:0x%04x)", dspic.Prefix,
                                static_cast<unsigned>(deviceId));
            return {name.data(), kWidePageSize};
        }
    }
    return {"unknown Microchip dsPIC", kWidePageSize};
}

ProcessorIdentity IdentifyRenesas(std::uint8_t code, ProcessorFamily family, std::uint8_t subcode) {
    // "Rebesas" is the name operators have always seen for unknown SH-2 variants.
    if (code != kRenesasCode) {
        return {"unknown Renesas", -1};
    }
    if (FamilyRowOf(family).MakerCode != kRenesasCode) {
        return {"unknown Rebesas SH-2", -1};
    }
    if (subcode == kSh7047Subcode) {
        return {"(Renesas SH-2) sh7047", kWidePageSize};
    }
    return {"unknown Rebesas SH-2", kWidePageSize};
}

} // namespace

ProcessorIdentity IdentifyProcessor(std::uint8_t code, ProcessorFamily family,
                                    std::uint8_t processorSubcode, std::uint16_t deviceId) {
    // The limits are tested in rising order, so each test needs only its upper bound. Code 0x72
    // fails the first, passes the second and goes to the Microchip helper; 0xA0 and above match no
    // vendor.
    if (code < 0x60) {
        return IdentifyAtmel(code);
    }
    if (code < 0x80) {
        return IdentifyMicrochip(code, family, processorSubcode, deviceId);
    }
    if (code < 0xA0) {
        return IdentifyRenesas(code, family, processorSubcode);
    }
    return {"unknown processor", -1};
}

} // namespace tarnwick
