#pragma once

#include "product/processor.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// How the kept fuse bytes of a family are shown on the processor line: the AVR fuses and lock
// bits, the dsPIC code protection, the SH-2 flash write enable.
enum class FuseTextForm : std::uint8_t { AvrFuses, CodeProtection, FlashWrite };

// What the product range and the front ends know of a processor family; the link's protocol
// row (link/bootloader_protocol.h) says how its bootloader is spoken to. Code outside these two
// tables asks them instead of asking which family a unit is.
struct FamilyRow {
    ProcessorFamily Family;
    // The head JSON's "Family".
    const char* Name;
    // The family column of the hardware table.
    const char* TableName;
    // The processor code of the family's maker: a head that names it under another family
    // names an unknown variant (0: a maker without such a code).
    std::uint8_t MakerCode;
    // The head carries a variant byte, a device id and the count of flash pages.
    bool HeadHasVariant;
    FuseTextForm FuseText;
    // Units of kCalibratedHwKey keep a calibration byte and its check in the information block.
    bool KeepsCalibration;
    // The bootloader's length as shown: per 256-byte page this many of its units, with the
    // share of the flash it takes or without.
    std::int32_t BootloaderUnitsPerPage;
    const char* BootloaderUnit;
    bool ShowsBootloaderShare;
};

// Processor codes of the makers whose families carry the head table in the read-head answer.
inline constexpr std::uint8_t kMicrochipCode = 0x72;
inline constexpr std::uint8_t kRenesasCode = 0x82;

// The one hardware key whose units carry a calibration byte worth showing and setting.
inline constexpr std::uint16_t kCalibratedHwKey = 0x1088;

inline constexpr std::array<FamilyRow, 3> kFamilyRows{{
    {
        .Family = ProcessorFamily::Avr,
        .Name = "Avr",
        .TableName = "avr",
        .MakerCode = 0,
        .HeadHasVariant = false,
        .FuseText = FuseTextForm::AvrFuses,
        .KeepsCalibration = true,
        .BootloaderUnitsPerPage = 256,
        .BootloaderUnit = "bytes",
        .ShowsBootloaderShare = false,
    },
    {
        .Family = ProcessorFamily::DsPic,
        .Name = "DsPic",
        .TableName = "dspic",
        .MakerCode = kMicrochipCode,
        .HeadHasVariant = true,
        .FuseText = FuseTextForm::CodeProtection,
        .KeepsCalibration = false,
        .BootloaderUnitsPerPage = 128,
        .BootloaderUnit = "words",
        .ShowsBootloaderShare = true,
    },
    {
        .Family = ProcessorFamily::Sh2,
        .Name = "Sh2",
        .TableName = "sh2",
        .MakerCode = kRenesasCode,
        .HeadHasVariant = true,
        .FuseText = FuseTextForm::FlashWrite,
        .KeepsCalibration = false,
        .BootloaderUnitsPerPage = 256,
        .BootloaderUnit = "bytes",
        .ShowsBootloaderShare = true,
    },
}};

// The row of family; nullptr for a value no row has.
constexpr const FamilyRow* FindFamilyRow(ProcessorFamily family) {
    for (const FamilyRow& row : kFamilyRows) {
        if (row.Family == family) {
            return &row;
        }
    }
    return nullptr;
}

constexpr const FamilyRow& FamilyRowOf(ProcessorFamily family) {
    const FamilyRow* row = FindFamilyRow(family);
    return row != nullptr ? *row : kFamilyRows[0];
}

// The family the hardware table names.
constexpr std::optional<ProcessorFamily> FamilyOfTableName(std::string_view name) {
    for (const FamilyRow& row : kFamilyRows) {
        if (name == row.TableName) {
            return row.Family;
        }
    }
    return std::nullopt;
}

// Whether a unit's information block holds a calibration byte worth showing and setting.
constexpr bool KeepsCalibration(ProcessorFamily family, std::uint16_t hwKey) {
    return FamilyRowOf(family).KeepsCalibration && hwKey == kCalibratedHwKey;
}

} // namespace tarnwick
