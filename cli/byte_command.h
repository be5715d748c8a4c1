#pragma once

#include "cli/commands.h"
#include "cli/unit_command.h"

namespace tarnwick::cli {

enum class ByteDirection { Load, Store };

// load and store share everything but the direction.
void AddByteCommand(CLI::App& app, TCommandRun& run, UnitOptions& options, ByteDirection direction);

} // namespace tarnwick::cli
