#pragma once

#include "cli/unit_command.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace tarnwick::cli {

// What the chosen command does once the whole command line has been parsed: a command's
// registration sets it from its parse callback. Returns the exit status (0 success, 1 failure).
struct TCommandRun {
    std::function<int()> action;
};

// One function per command, each in its own command_<name>.cpp.
void AddConvertCommand(CLI::App& app, TCommandRun& run);
// The updater builder takes the signature options the program was given.
void AddBuildUpdaterCommand(CLI::App& app, TCommandRun& run, const SignatureOptions& signatures);

// The commands that work on a unit share the global options (port, wait, records,
// trace, JSON), which main parses before or after the command.
void AddPortsCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddIdentifyCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddUploadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddDownloadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddEeReadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddEeWriteCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddLoadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddStoreCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);
void AddStationCommand(CLI::App& app, TCommandRun& run, UnitOptions& options);

} // namespace tarnwick::cli
