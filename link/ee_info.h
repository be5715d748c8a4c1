#pragma once

#include "link/head_table.h"
#include "product/ee_registers.h"
#include "product/eeprom_keys.h"
#include "product/processor.h"

#include <cstdint>

namespace tarnwick {

constexpr std::int32_t EeCapabilityKnown = 1;
constexpr std::int32_t EeCapabilityTransfer = 2;

constexpr std::int32_t EeModeNone = 0;
constexpr std::int32_t EeModeTwoWireLow = 1;
constexpr std::int32_t EeModeTwoWireHigh = 2;
constexpr std::int32_t EeModeSpi = 3;
constexpr std::int32_t EeModeDirect = 255;

struct EeInfo {
    // False when the head gives no EEPROM data (not connected, head or information block
    // not usable): every value below is then 0.
    bool HeadUsable = false;
    std::int32_t EeProcessorCode = 0;
    std::int32_t EeKey = 0;
    std::int32_t EeCapability = 0;
    std::int32_t EeMode = 0;
    std::int32_t EeSize = 0;
};

// What the unit behind the current head offers: the EEPROM access data, all zero unless the
// link is connected, the head table valid and the firmware information correct or empty.
struct EeHeadState {
    bool Connected = false;
    std::int32_t HwTableStatus = -1;
    std::int32_t FirmwareState = -1;
    std::int32_t CommandSet = -1;
    ProcessorFamily Family = ProcessorFamily::Avr;
    HeadValues Head;
};
// keyMode is what the EEPROM key list gives for the head's key and command set; a two-wire
// mode on a processor without known interface registers offers no transfers.
EeInfo EeInfoOf(const EeHeadState& head, const EeKeyMode& keyMode);

} // namespace tarnwick
