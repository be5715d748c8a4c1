#pragma once

#include "platform/serial_transport.h"

#include <memory>
#include <utility>

namespace tarnwick {

// Two connected in-memory serial transports: bytes written to one end are read from the
// other. Destroying one end makes the other vanish, as a pulled adapter would. The
// rate is only stored; both ends refuse rates above highestRate (0: none
// refused), as an adapter whose clock cannot reach them. For tests and benchmarks that
// need no kernel.
std::pair<std::unique_ptr<SerialTransport>, std::unique_ptr<SerialTransport>>
MakeMemoryPipe(int highestRate = 0);

} // namespace tarnwick
