#include "front/upload_decision.h"

#include "link/device_head.h"
#include "link/device_head_values.h"
#include "link/firmware_file.h"
#include "product/firmware_info.h"
#include "product/firmware_name.h"

namespace tarnwick {

UploadDecision DecideUpload(int appMode, const DeviceHead& head, const FirmwareFile& firmware,
                            bool questionConfirmed) {
    const HeadValues values = HeadValuesOf(head);
    const FirmwareNameCheck check =
        CheckFirmwareName(values.HwKey, values.CustomerVersion,
                          FirmwareVersionMark(head.FirmwareInfo), firmware.Name, firmware.Mark);
    const UploadCheckFacts facts{check.Bits, head.FirmwareInfo[kInfoBootFlag], head.Locked,
                                 head.FuseErrors};
    return DecideUploadFromFacts(appMode, facts, questionConfirmed);
}

} // namespace tarnwick
