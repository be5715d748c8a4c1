// load ADDR: one byte at a memory address of the unit, on stdout as 0x%02x.
#include "cli/byte_command.h"
#include "cli/commands.h"

namespace tarnwick::cli {

void AddLoadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    AddByteCommand(app, run, options, ByteDirection::Load);
}

} // namespace tarnwick::cli
