#pragma once

#include <cstdint>

namespace tarnwick {

// Processor family of a unit, decided by the handshake from the read-head answer.
enum class ProcessorFamily : std::int32_t { Avr = 0, DsPic = 1, Sh2 = 2 };

} // namespace tarnwick
