#pragma once

#include "link/device_head.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace tarnwick::cli {

// Where a unit's JSON line puts the unit's head and texts.
enum class HeadPlace {
    Beside,    // the unit commands: the DeviceHead fields beside the command's own
    UnderUnit, // the station: the DeviceHead fields under "Unit"
};

// A unit's JSON line, the one writer of the unit commands and the station: the fields of what
// served the unit in their order, then, for an identified unit (head given), its DeviceHead
// fields and, under "Texts", the unit information texts.
nlohmann::ordered_json UnitJson(nlohmann::ordered_json fields, const DeviceHead* head,
                                HeadPlace place);

// A JSON object as one line, flushed: a script reading the line waits for no other. Bytes that
// are no UTF-8 (a name from the unit) are replaced, never a reason to lose the line.
void WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& json);

} // namespace tarnwick::cli
