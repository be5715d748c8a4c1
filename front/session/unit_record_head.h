#pragma once

#include "front/session/unit_record.h"
#include "link/device_head.h"

namespace tarnwick {

// The parts of a per-unit record that come from the unit's identification.
UnitIdentity UnitIdentityOf(const DeviceHead& head);
UnitFirmwareState UnitFirmwareStateOf(const DeviceHead& head);

} // namespace tarnwick
