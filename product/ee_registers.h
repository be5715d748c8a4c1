#pragma once

#include <cstdint>

namespace tarnwick {

// Two-wire interface registers of an AVR processor (data-memory addresses) and the port whose
// pull-ups are switched on for the interface pins.
struct EeRegisterRow {
    std::uint8_t Port;
    std::uint8_t Twbr;
    std::uint8_t Twdr;
    std::uint8_t Twcr;
};

// The row for an EeProcessorCode, or nullptr for a processor without a known interface.
const EeRegisterRow* FindEeRegisters(std::int32_t eeProcessorCode);

} // namespace tarnwick
