// The firmware information block as a unit hands it back, in its 48-byte form (AVR) and
// its 44-byte form (dsPIC, SH-2): its evaluation, its fields and the texts the window and
// the terminal show for it.
#include "front/present/unit_information.h"
#include "product/firmware_info.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the form; the rest is the block, 0xFF where it ends early.
    const bool wide = (data[0] & 1) != 0;
    const std::size_t given = size - 1;
    DeviceHead head;
    if (wide) {
        FirmwareInfo44 block{};
        block.fill(0xFF);
        std::copy_n(data + 1, std::min(given, block.size()), block.begin());
        head.FirmwareInfo = ToFirmwareInfo(block);
        head.Family = ProcessorFamily::DsPic;
    } else {
        head.FirmwareInfo.fill(0xFF);
        std::copy_n(data + 1, std::min(given, head.FirmwareInfo.size()), head.FirmwareInfo.begin());
    }
    const int state = EvaluateFirmwareInfo(head.FirmwareInfo);
    if (state < 0 || state > kFirmwareStateEmpty) {
        std::abort();
    }
    head.FirmwareState = state;
    (void)VersionMarkText(FirmwareVersionMark(head.FirmwareInfo));
    (void)ProgrammedTimeText(FirmwareProgrammedTime(head.FirmwareInfo));
    (void)SerialNumberText(FirmwareSerialNumber(head.FirmwareInfo));
    const UnitInformation info = ComputeUnitInformation(head);
    if (info.FirmwareEditsVisible != (state == kFirmwareStateCorrect)) {
        std::abort();
    }
    // The 44-byte form carries bytes 30 to 47 of the block unchanged.
    const FirmwareInfo back = ToFirmwareInfo(FromFirmwareInfo(head.FirmwareInfo));
    if (!std::equal(back.begin() + 30, back.end(), head.FirmwareInfo.begin() + 30)) {
        std::abort();
    }
    return 0;
}
