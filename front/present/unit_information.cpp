#include "front/present/unit_information.h"

#include "front/present/unit_text_parts.h"
#include "link/device_head_values.h"
#include "product/family_row.h"
#include "product/firmware_info.h"
#include "product/version_mark.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace tarnwick {

namespace {

// printf-style formatting into a fixed buffer, as the display's texts are made. Names
// are at most 99 bytes, so every text fits; a longer one would be cut, never overrun.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    std::array<char, 512> buffer{};
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer.data(),
                       std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1));
}

std::string AvrLockAndFuseText(const DeviceHead& head) {
    const std::uint8_t low = head.FuseBytes[0];
    const std::uint8_t lock = head.FuseBytes[1];
    const std::uint8_t extended = head.FuseBytes[2];
    const std::uint8_t high = head.FuseBytes[3];
    return Format("  (Lock fuse:BLB1=%i  BLB0=%i   LB=%i)", BootLockMode((lock >> 4) & 3),
                  BootLockMode((lock >> 2) & 3), LockBitMode(lock & 3)) +
           "[0-FL]" + BitText(low) + "[1-Lock]" + BitText(lock) + "[2-FE]" + BitText(extended) +
           "[3-FH]" + BitText(high);
}

std::string FuseText(FuseTextForm form, const DeviceHead& head) {
    switch (form) {
    case FuseTextForm::AvrFuses:
        return AvrLockAndFuseText(head);
    case FuseTextForm::CodeProtection:
        return Format("  (Lock fuse:GCP=%i  GWRP=%i)", (head.FuseBytes[10] >> 1) & 1,
                      head.FuseBytes[10] & 1);
    case FuseTextForm::FlashWrite:
        return (head.FuseBytes[0] & 0x80) != 0 ? "  (Flash write enabled)"
                                               : "  (Flash write DISABLED !)";
    }
    return {};
}

std::string ProcessorText(const DeviceHead& head, const HeadValues& values) {
    const FamilyRow* family = FindFamilyRow(head.Family);
    if (family == nullptr) {
        return {};
    }
    const char* name = head.ProcessorName.c_str();
    const std::string identity =
        family->HeadHasVariant
            ? Format("0x%02x(0x%02x) - %s /pagesize: %i/", values.ProcessorCode,
                     values.ProcessorSubcode, name, head.PageSize)
            : Format("0x%02x - %s /pagesize: %i/", values.ProcessorCode, name, head.PageSize);
    return identity + FuseText(family->FuseText, head);
}

std::string HwKeyText(const DeviceHead& head, const HeadValues& values) {
    const char* name = head.HardwareName.c_str();
    if (!KeepsCalibration(head.Family, values.HwKey)) {
        return Format("0x%04x - %s", values.HwKey, name);
    }
    const std::uint8_t calibration = head.FirmwareInfo[kInfoCalibration];
    const std::uint8_t check = head.FirmwareInfo[kInfoCalibrationCheck];
    if (calibration == (check ^ 0xFF) && calibration != 0 && calibration != 255) {
        return Format("0x%04x - %s (calib=%i)", values.HwKey, name, calibration);
    }
    return Format("0x%04x - %s (not valid calib)", values.HwKey, name);
}

// The share of the flash that the bootloader takes. A head without a flash size (0
// pages) would divide by zero; it shows "?" instead of a number.
std::string BootloaderShare(const HeadValues& values) {
    if (values.FlashPages == 0) {
        return "?%";
    }
    return Format("%i%%", values.BootloaderPages * 100 / values.FlashPages);
}

std::string BootloaderLengthText(const DeviceHead& head, const HeadValues& values) {
    const FamilyRow* family = FindFamilyRow(head.Family);
    if (family == nullptr) {
        return {};
    }
    const std::string length = Format(
        "%i %s", values.BootloaderPages * family->BootloaderUnitsPerPage, family->BootloaderUnit);
    return family->ShowsBootloaderShare ? length + " (" + BootloaderShare(values) + ")" : length;
}

const char* FirmwareStateLabel(int state) {
    if (state == kFirmwareStateCorrect) {
        return "---CORRECT---";
    }
    if (state == kFirmwareStateEmpty) {
        return "---EMPTY---";
    }
    if (state >= 1 && state <= 254) {
        return "---CORRUPTED---";
    }
    return "---unknown---";
}

} // namespace

UnitInformation ComputeUnitInformation(const DeviceHead& head) {
    UnitInformation info;
    if (head.HwTableStatus == 0) {
        const HeadValues values = HeadValuesOf(head);
        const int commandSet = head.CommandSet;
        info.EditProcessor = ProcessorText(head, values);
        info.EditCustomer =
            Format("0x%02x - '%c'", values.CustomerVersion, CustomerLetter(values.CustomerVersion));
        info.EditHWKey = HwKeyText(head, values);
        info.EditBLlen = BootloaderLengthText(head, values);
        info.EditBLver =
            Format("0x%02x (%s command set)", values.BootloaderVersion, CommandSetName(commandSet));
        info.EditBLverHighSpeed = (commandSet & 4) != 0;
    }

    const int state = head.FirmwareState;
    info.LabelSetInfo = FirmwareStateLabel(state);
    if (state == kFirmwareStateCorrect) {
        info.FirmwareEditsVisible = true;
        info.EditBoot = head.FirmwareInfo[kInfoBootFlag] == kBootFlagStable
                            ? "Go to run (stable HEX loaded)"
                            : "Stay in boot (no stable HEX)";
        info.EditSN = SerialNumberText(FirmwareSerialNumber(head.FirmwareInfo));
        info.EditLastProg = ProgrammedTimeText(FirmwareProgrammedTime(head.FirmwareInfo));
        info.EditVerHex = VersionMarkText(FirmwareVersionMark(head.FirmwareInfo));
    }
    return info;
}

} // namespace tarnwick
