#include "front/for_window/file_choice_decision.h"

#include "link/device_head.h"
#include "link/device_head_values.h"
#include "product/firmware_info.h"
#include "product/firmware_name.h"

namespace tarnwick {

std::string FileChoiceQuestion(bool unitAnswers, const DeviceHead& head,
                               const std::filesystem::path& file, int appMode) {
    const int state = head.FirmwareState;
    const bool identified = unitAnswers && head.HwTableStatus == 0 &&
                            (state == kFirmwareStateCorrect || state == kFirmwareStateEmpty);
    if (!identified) {
        std::string name = file.string();
        if (name.size() > kFirmwareNameLimit) {
            name.resize(kFirmwareNameLimit);
        }
        if ((MatchFirmwareName(name, std::string_view(" "), 0) & kNameBootloader) != 0) {
            return "Bootloader HEX choosen...\nAre you sure to use it ?";
        }
        return {};
    }
    const HeadValues values = HeadValuesOf(head);
    const int bits = CheckFirmwareName(values.HwKey, values.CustomerVersion,
                                       FirmwareVersionMark(head.FirmwareInfo), file, appMode)
                         .Bits;
    if ((bits & kNameBootloader) != 0) {
        return "Name of HEX is bootloader !!!\nChoose anyway ???";
    }
    if ((bits & kNameOtherHardware) != 0) {
        return "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???";
    }
    if ((bits & kNameOtherCustomer) != 0) {
        return "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
               "Choose anyway ???";
    }
    if ((bits & kNameOlderThanUnit) != 0 && state == kFirmwareStateCorrect) {
        return "This is an older version of HEX !!!\nChoose anyway ???";
    }
    return {};
}

} // namespace tarnwick
