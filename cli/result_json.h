#pragma once

#include "cli/unit_command.h"

#include <nlohmann/json.hpp>

namespace tarnwick::cli {

// The result of a unit command as one JSON object: the command, its exit status, the
// last job's result and texts, and, once the unit was identified, the DeviceHead fields
// and the unit information texts. extra adds the command's own fields.
nlohmann::ordered_json ResultJson(const UnitCommand& session, int status,
                                  const nlohmann::ordered_json& extra = {});

// Writes it to stdout as one line.
void PrintJson(const nlohmann::ordered_json& result);

} // namespace tarnwick::cli
