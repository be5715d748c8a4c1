// ee-read FROM TO FILE: an EEPROM range (inclusive, cut at the EEPROM's end as the
// window's ER tool does) into a raw binary file.
#include "cli/commands.h"
#include "cli/eeprom_command.h"

namespace tarnwick::cli {

void AddEeReadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    AddEepromCommand(app, run, options, EepromDirection::Read);
}

} // namespace tarnwick::cli
