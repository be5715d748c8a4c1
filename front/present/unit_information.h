#pragma once

#include "link/device_head.h"

#include <string>

namespace tarnwick {

// The texts of the unit information display, named after the controls that show them,
// computed from a DeviceHead alone so that the window and the terminal say the same.
struct UnitInformation {
    // "Hardware informations": all five empty when the head table is not valid.
    std::string EditProcessor;
    std::string EditCustomer;
    std::string EditHWKey;
    std::string EditBLlen;
    std::string EditBLver;
    // EditBLver gets the sky blue background (RGB 166, 202, 240) of the high-speed
    // command sets.
    bool EditBLverHighSpeed = false;

    // "Firmware informations".
    std::string LabelSetInfo;
    // EditBoot, EditSN, EditLastProg and EditVerHex are shown only for a correct
    // firmware information block; otherwise they are hidden and their texts empty here.
    bool FirmwareEditsVisible = false;
    std::string EditBoot;
    std::string EditSN;
    std::string EditLastProg;
    std::string EditVerHex;
};

// The window's labels in front of the texts, for a terminal listing.
inline constexpr const char* LabelProcessorText = "Processor type:";
inline constexpr const char* LabelCustomerText = "Customer version:";
inline constexpr const char* LabelHWKeyText = "HW Key:";
inline constexpr const char* LabelBLlenText = "Bootloader length:";
inline constexpr const char* LabelBLverText = "Bootloader version:";
inline constexpr const char* LabelBootText = "Booting flag:";
inline constexpr const char* LabelSNText = "Serial number:";
inline constexpr const char* LabelLastProgText = "Time of last prog.:";
inline constexpr const char* LabelVerHexText = "Time/Ver of HEX:";

UnitInformation ComputeUnitInformation(const DeviceHead& head);

} // namespace tarnwick
