#pragma once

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

} // namespace tarnwick::cli
