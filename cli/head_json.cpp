#include "cli/head_json.h"

#include "link/device_head_values.h"
#include "product/family_row.h"
#include "product/firmware_info.h"

#include <span>
#include <string>

namespace tarnwick::cli {

namespace {

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // High digit first and two digits per byte, leading zeros kept: 0x0A 0xF3 becomes "0af3".
    for (std::uint8_t b : bytes) {
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 0xF]);
    }
    return text;
}

} // namespace

nlohmann::ordered_json HeadJson(const DeviceHead& head) {
    const HeadValues values = HeadValuesOf(head);
    nlohmann::ordered_json j;
    const FamilyRow& family = FamilyRowOf(head.Family);
    j["Family"] = family.Name;
    j["ProcessorCode"] = values.ProcessorCode;
    if (family.HeadHasVariant) {
        j["ProcessorSubcode"] = values.ProcessorSubcode;
        j["DeviceId"] = values.DeviceId;
        j["FlashPages"] = values.FlashPages;
    }
    j["ProcessorName"] = head.ProcessorName;
    j["PageSize"] = head.PageSize;
    j["HwKey"] = values.HwKey;
    j["HardwareName"] = head.HardwareName;
    j["FirmwareNamePatterns"] = head.FirmwareNamePatterns;
    j["PatternCustomer"] = head.PatternCustomer;
    j["CustomerVersion"] = values.CustomerVersion;
    j["BootloaderVersion"] = values.BootloaderVersion;
    j["BootloaderPages"] = values.BootloaderPages;
    j["CommandSet"] = head.CommandSet.Load();
    j["FuseBytes"] = HexText(head.FuseBytes);
    j["Locked"] = head.Locked;
    j["FuseErrors"] = head.FuseErrors;
    j["HwTableStatus"] = head.HwTableStatus.Load();
    j["FirmwareState"] = head.FirmwareState.Load();
    j["FirmwareInfo"] = HexText(head.FirmwareInfo);
    j["BootFlag"] = head.FirmwareInfo[kInfoBootFlag];
    return j;
}

nlohmann::ordered_json TextsJson(const UnitInformation& info) {
    nlohmann::ordered_json j;
    j["EditProcessor"] = info.EditProcessor;
    j["EditCustomer"] = info.EditCustomer;
    j["EditHWKey"] = info.EditHWKey;
    j["EditBLlen"] = info.EditBLlen;
    j["EditBLver"] = info.EditBLver;
    j["EditBLverHighSpeed"] = info.EditBLverHighSpeed;
    j["LabelSetInfo"] = info.LabelSetInfo;
    if (info.FirmwareEditsVisible) {
        j["EditBoot"] = info.EditBoot;
        j["EditSN"] = info.EditSN;
        j["EditLastProg"] = info.EditLastProg;
        j["EditVerHex"] = info.EditVerHex;
    }
    return j;
}

} // namespace tarnwick::cli
