/*
 * Turns a snapshot of the head and its key-list entry into the EEPROM access data, without talking
 * to the unit.
 */
#include "link/ee_info.h"

#include "link/bootloader_protocol.h"

namespace tarnwick {

EeInfo EeInfoOf(const EeHeadState& head, const EeKeyMode& keyMode) {
    EeInfo info;
    // A status still at -1 fails here too, so a unit not fully read gives the all-zero info.
    if (!head.Connected || head.HwTableStatus != 0 ||
        (head.FirmwareState != 0 && head.FirmwareState != 255)) {
        return info;
    }
    info.HeadUsable = true;
    info.EeKey = head.Head.HwKey;
    // A head table that comes in the read-head answer carries a processor variant too.
    info.EeProcessorCode = ProtocolOf(head.Family).HeadTableInAnswer
                               ? head.Head.ProcessorCode * 256 + head.Head.ProcessorSubcode
                               : head.Head.ProcessorCode;
    info.EeMode = keyMode.EeMode;
    info.EeSize = keyMode.EeSize;
    info.EeCapability = keyMode.EeCapability;
    const bool twoWire = info.EeMode == EeModeTwoWireLow || info.EeMode == EeModeTwoWireHigh;
    if (twoWire && FindEeRegisters(info.EeProcessorCode) == nullptr) {
        // Clears the transfer bit alone: a capability of 3 becomes 1, and mode and size are still
        // reported.
        info.EeCapability &= ~EeCapabilityTransfer;
    }
    return info;
}

} // namespace tarnwick
