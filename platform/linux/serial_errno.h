#pragma once

#include "platform/serial_types.h"

namespace tarnwick {

// The one place where errno values become error kinds.
SerialErrorKind SerialErrorKindOf(int errnoValue);

} // namespace tarnwick
