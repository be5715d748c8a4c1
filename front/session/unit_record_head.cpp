#include "front/session/unit_record_head.h"

#include "link/device_head_values.h"
#include "product/firmware_info.h"
#include "product/version_mark.h"

namespace tarnwick {

UnitIdentity UnitIdentityOf(const DeviceHead& head) {
    const HeadValues values = HeadValuesOf(head);
    return UnitIdentity{values.HwKey, head.HardwareName, values.CustomerVersion,
                        head.ProcessorName};
}

UnitFirmwareState UnitFirmwareStateOf(const DeviceHead& head) {
    UnitFirmwareState state;
    state.SerialNumber = SerialNumberText(FirmwareSerialNumber(head.FirmwareInfo));
    state.VersionMark = VersionMarkText(FirmwareVersionMark(head.FirmwareInfo));
    state.FirmwareState = head.FirmwareState;
    return state;
}

} // namespace tarnwick
