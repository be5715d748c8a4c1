#pragma once

#include "link/bootloader_commands.h"
#include "link/device_head.h"
#include "link/ee_info.h"
#include "link/ee_ranges.h"
#include "link/jobs/posted_job.h"
#include "link/two_wire_bus.h"

#include <cstdint>
#include <functional>
#include <span>

namespace tarnwick {

// What the unit behind head offers of its EEPROM.
EeInfo UnitEeInfoOf(const DeviceHead& head, bool connected);

// The EEPROM access data an EEPROM job works with, taken from the unit's head.
struct EeAccess {
    int ProcessorCode = 0;
    int Key = 0;
    int Mode = 0;
    int Capability = 0;
};
// The unit's EEPROM access data; a usable head also sets the transfer's Limit.
EeAccess EeAccessOf(const DeviceHead& head, EeTransfer& transfer);

// An EEPROM job's transfer by the unit's mode: overBus on the opened two-wire bus, or direct
// in the direct mode; Failed when the unit offers no transfer or the bus does not open, Done
// in another mode.
StepWork TransferEe(JobContext& c, const std::function<StepWork(TwoWireBus& bus)>& overBus,
                    const std::function<StepWork()>& direct);

// The single-byte commands as the EEPROM's two-wire bus drives them.
TwoWireBus::Access TwoWireAccessOf(BootloaderCommands& commands);
// The direct mode: a block read (Failed after its tries), and a page written (address, count
// and the bytes in one command; the last try's result).
StepWork ReadEeDirectBlock(BootloaderCommands& commands, const EeSpan& chunk,
                           std::span<std::uint8_t> out);
ExchangeResult WriteEeDirectPage(BootloaderCommands& commands, std::span<std::uint8_t> frame,
                                 int count);

// Shows the phase text of an EEPROM step with its range, cut to kRangeTextMax characters.
inline constexpr std::size_t kRangeTextMax = 63;
void ShowRangeText(JobSteps& steps, const char* prefix, int address, int length);

} // namespace tarnwick
