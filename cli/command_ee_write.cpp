// ee-write FROM TO FILE: a raw binary file into an EEPROM range, with the window's EW
// rules (nothing from the EEPROM's end on; a shorter file shortens the range).
#include "cli/commands.h"
#include "cli/eeprom_command.h"

namespace tarnwick::cli {

void AddEeWriteCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    AddEepromCommand(app, run, options, EepromDirection::Write);
}

} // namespace tarnwick::cli
