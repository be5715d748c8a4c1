#pragma once

#include "cli/commands.h"
#include "cli/unit_command.h"

namespace tarnwick::cli {

enum class EepromDirection { Read, Write };

// ee-read and ee-write share everything but the direction.
void AddEepromCommand(CLI::App& app, TCommandRun& run, UnitOptions& options,
                      EepromDirection direction);

} // namespace tarnwick::cli
