#pragma once

#include "front/present/unit_information.h"
#include "link/device_head.h"

#include <nlohmann/json.hpp>

namespace tarnwick::cli {

// The DeviceHead fields under their own names (byte blocks as hexadecimal text), for
// scripts that read `identify --json`.
nlohmann::ordered_json HeadJson(const DeviceHead& head);

// The unit information texts under the names of the window's controls.
nlohmann::ordered_json TextsJson(const UnitInformation& info);

} // namespace tarnwick::cli
