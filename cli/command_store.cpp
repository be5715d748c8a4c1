// store ADDR VALUE: one byte (the value's low eight bits) at a memory address.
#include "cli/byte_command.h"
#include "cli/commands.h"

namespace tarnwick::cli {

void AddStoreCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    AddByteCommand(app, run, options, ByteDirection::Store);
}

} // namespace tarnwick::cli
