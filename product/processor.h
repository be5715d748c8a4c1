#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// The processor family the handshake decides from the read-head answer.
enum class ProcessorFamily : std::int32_t { Avr = 0, DsPic = 1, Sh2 = 2 };

// What identification gives the handshake: the name for the operator (at most 99
// characters) and the flash page size in bytes, -1 when the code names no known
// processor and the page size has to be probed over the link.
struct ProcessorIdentity {
    std::string ProcessorName;
    std::int32_t PageSize = -1;
};

// Names the processor from the head table's processor code; the family, variant byte
// and device id are the head values the handshake read (the last two matter only for
// dsPIC and SH-2 units). Unknown codes give fallback names, never a failure.
ProcessorIdentity IdentifyProcessor(std::uint8_t code, ProcessorFamily family,
                                    std::uint8_t processorSubcode, std::uint16_t deviceId);

} // namespace tarnwick
