#pragma once

#include "link/device_head.h"
#include "link/head_table.h"

namespace tarnwick {

// The head-table values of a unit, from the table of its family.
HeadValues HeadValuesOf(const DeviceHead& head);

} // namespace tarnwick
